// The password of the last sign-in attempt (or password change), in page
// memory only: the key backups are encrypted under it.
let remembered = "";

export function rememberPassword(password: string): void {
  remembered = password;
}

/** The remembered password; empty when none was given since the page started. */
export function rememberedPassword(): string {
  return remembered;
}
