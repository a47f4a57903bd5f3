// The stand-in's test-control routes over HTTP, for the browser tests and the
// benchmarks that set up its state.

/** `control(method, route, body)` on the control routes at `base` (…/__control): the answer's JSON, or null. */
export function controlAt(base) {
  return async (method, route, body) => {
    const response = await fetch(`${base}${route}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`control ${method} ${route}: ${response.status} ${text}`);
    return text === "" ? null : JSON.parse(text);
  };
}
