import { badRequest } from "./errors.ts";

export type Json = Record<string, unknown>;

export function requireObject(body: unknown): Json {
  if (body === null || typeof body !== "object" || Array.isArray(body)) throw badRequest("invalid_request");
  return body as Json;
}

export function requireString(value: unknown, code: string, opts: { min?: number; max?: number } = {}): string {
  if (typeof value !== "string") throw badRequest(code);
  const length = [...value].length;
  if (length < (opts.min ?? 1) || length > (opts.max ?? 10_000)) throw badRequest(code);
  return value;
}

export function optionalString(value: unknown, code: string, max: number): string | undefined {
  if (value === undefined || value === null) return undefined;
  return requireString(value, code, { min: 0, max });
}

export function requireInt(value: unknown, code: string, min: number, max: number): number {
  if (typeof value !== "number" || !Number.isInteger(value) || value < min || value > max) throw badRequest(code);
  return value;
}

/** Opaque identifiers sent by clients: short, printable, no separators of paths. */
export function requireId(value: unknown, code: string): string {
  if (typeof value !== "string" || !/^[A-Za-z0-9._:-]{1,128}$/.test(value)) throw badRequest(code);
  return value;
}

export function requireIdList(value: unknown, code: string, max: number): string[] {
  if (!Array.isArray(value) || value.length > max) throw badRequest(code);
  return value.map((item) => requireId(item, code));
}
