// Cryptography of the client: the sign-in proof of work, the remembered
// password the key backups are sealed under.
export * from "./password";
export * from "./pow";
