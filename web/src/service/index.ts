// The messaging service as the rest of the client sees it: the HTTP client and
// its session, the endpoints, the service's records and the realtime connection.
export * from "./answers";
export * from "./api";
export * from "./config";
export * from "./device";
export * from "./endpoints";
export * from "./realtime";
export * from "./records";
