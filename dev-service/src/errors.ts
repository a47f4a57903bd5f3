/** A refusal: answered with the status and the JSON body {"error": code}. */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    readonly extra: Record<string, unknown> = {},
  ) {
    super(code);
  }
}

export const badRequest = (code: string, extra?: Record<string, unknown>) => new HttpError(400, code, extra);
export const unauthorized = () => new HttpError(401, "unauthorized");
export const forbidden = (code: string) => new HttpError(403, code);
export const notFound = (code = "not_found") => new HttpError(404, code);
export const conflict = (code: string, extra?: Record<string, unknown>) => new HttpError(409, code, extra);
