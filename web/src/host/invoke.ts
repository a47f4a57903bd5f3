import type { HostAnswerOf, HostCommandName, HostCommandParams } from "./commands";
import { currentTransport, type HostAnswer, type HostRequest } from "./transport";

export interface InvokeOptions {
  /** Request headers of a raw-body call; values must be visible ASCII. */
  headers?: Record<string, string>;
}

export type InvokeArgs = Record<string, unknown>;

/**
 * The arguments object as JSON text. A bigint is written as a JSON integer
 * with all its digits, so 64-bit values reach the host exactly.
 */
export function argumentText(args: InvokeArgs | undefined): string {
  // A per-call mark no argument text can carry by chance.
  const mark = `\u0000${Math.random().toString(36).slice(2)}:`;
  let sawBigint = false;
  const text = JSON.stringify(args ?? {}, (_key, value: unknown) => {
    if (typeof value !== "bigint") return value;
    sawBigint = true;
    return `${mark}${value.toString()}`;
  });
  if (!sawBigint) return text;
  // JSON.stringify writes the mark's NUL as \u0000 inside the string literal.
  const written = JSON.stringify(mark)
    .slice(1, -1)
    .replace(/[\\^$.*+?()[\]{}|]/g, "\\$&");
  return text.replace(new RegExp(`"${written}(-?\\d+)"`, "g"), "$1");
}

function isBytes(value: unknown): value is ArrayBuffer | ArrayBufferView {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

function isBlob(value: unknown): value is Blob {
  return typeof Blob !== "undefined" && value instanceof Blob;
}

function toUint8Array(value: ArrayBuffer | ArrayBufferView): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
}

const visibleAscii = /^[\x20-\x7e]*$/;

function decode(answer: HostAnswer): unknown {
  switch (answer.kind) {
    case "raw":
      return answer.bytes;
    case "error":
      throw answer.text;
    case "json":
      return answer.text === "" ? null : (JSON.parse(answer.text) as unknown);
  }
}

function reason(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Calls a host command: invoke(name, {camelCaseArgs}) or, for the raw-body
 * commands, invoke(name, bytes, {headers}). Resolves with the decoded JSON
 * value, null, or an ArrayBuffer for a raw answer; rejects with the error
 * text itself (a string, never an Error). A command of the table is checked
 * against its arguments and typed by its answer.
 */
export function invoke<C extends HostCommandName>(command: C, ...rest: HostCommandParams<C>): Promise<HostAnswerOf<C>>;
/**
 * A command outside the table (the transport's own tests, a fake host's extra
 * names). With an explicit answer type it also takes a table command without
 * checking it, so callers written before the table was typed keep compiling.
 * @deprecated for table commands: leave out the type argument and let the
 * table check the call.
 */
export function invoke<T = unknown, N extends string = string>(
  command: N extends HostCommandName ? never : N,
  args?: InvokeArgs | ArrayBuffer | ArrayBufferView | Blob,
  options?: InvokeOptions,
): Promise<T>;
export async function invoke(command: string, ...rest: unknown[]): Promise<unknown> {
  const [args, options] = rest as [
    InvokeArgs | ArrayBuffer | ArrayBufferView | Blob | undefined,
    InvokeOptions | undefined,
  ];
  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(options?.headers ?? {})) {
    if (!visibleAscii.test(value)) throw `header ${name} of command ${command} must be visible ASCII`;
    headers[name.toLowerCase()] = value;
  }
  const transport = currentTransport();
  let request: HostRequest;
  try {
    if (isBlob(args)) {
      // The host takes only in-memory bodies: WebKit cannot hand it a
      // blob-backed body sent on the scheme, so the blob is read here.
      request = {
        command,
        body: new Uint8Array(await args.arrayBuffer()),
        contentType: "application/octet-stream",
        headers,
      };
    } else if (isBytes(args)) {
      request = { command, body: toUint8Array(args), contentType: "application/octet-stream", headers };
    } else {
      request = { command, body: argumentText(args), contentType: "application/json", headers };
    }
  } catch (error) {
    throw `the arguments of command ${command} cannot be sent: ${reason(error)}`;
  }
  let answer: HostAnswer;
  try {
    answer = await transport.call(request);
  } catch (error) {
    throw reason(error) || `command ${command} got no answer from the host`;
  }
  try {
    return decode(answer);
  } catch (error) {
    if (answer.kind === "error") throw error;
    throw `the answer of command ${command} is not valid JSON: ${reason(error)}`;
  }
}
