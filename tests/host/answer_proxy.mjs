// A proxy in front of the stand-in service that changes chosen answers on
// their way to the client: one field of an otherwise normal JSON answer, or
// the whole body (an HTML page where JSON belongs). Everything else, the
// realtime socket included, passes through unchanged.
//   node answer_proxy.mjs <listen port> <stand-in port>
// Rules are set on the proxy's own routes (loopback only):
//   POST   /__proxy/rules  {method?, path (a regular expression over the path), patch?, body?, contentType?}
//          patch: [{at: "conversations.*.otherUser.displayName", value?, remove?}] ("*" is every entry of a list)
//   DELETE /__proxy/rules  removes them all
//   GET    /__proxy/hits   {<rule id>: answers changed so far}
import http from "node:http";
import net from "node:net";

const [listenPort, targetPort] = process.argv.slice(2).map(Number);
let rules = [];
let nextId = 1;

function applyPatch(value, steps, patch) {
  if (value === null || typeof value !== "object") return;
  const [step, ...rest] = steps;
  const keys = step === "*" ? Object.keys(value) : [step];
  for (const key of keys) {
    if (rest.length > 0) {
      applyPatch(value[key], rest, patch);
    } else if (patch.remove) {
      delete value[key];
    } else {
      value[key] = patch.value;
    }
  }
}

function ruleFor(method, path) {
  return rules.find((r) => (!r.method || r.method === method) && new RegExp(r.path).test(path));
}

function readAll(stream) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    stream.on("data", (c) => chunks.push(c));
    stream.on("end", () => resolve(Buffer.concat(chunks)));
    stream.on("error", reject);
  });
}

function control(req, res, body) {
  const send = (status, value) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(value));
  };
  if (req.method === "POST" && req.url === "/__proxy/rules") {
    const rule = { id: nextId++, hits: 0, ...JSON.parse(body.toString("utf8")) };
    rules.push(rule);
    return send(200, { id: rule.id });
  }
  if (req.method === "DELETE" && req.url === "/__proxy/rules") {
    rules = [];
    return send(200, {});
  }
  if (req.method === "GET" && req.url === "/__proxy/hits") {
    return send(200, Object.fromEntries(rules.map((r) => [r.id, r.hits])));
  }
  return send(404, { error: "not_found" });
}

const server = http.createServer(async (req, res) => {
  const body = await readAll(req);
  if (req.url.startsWith("/__proxy/")) return control(req, res, body);
  const upstream = http.request(
    { host: "127.0.0.1", port: targetPort, method: req.method, path: req.url, headers: req.headers },
    async (answer) => {
      let payload = await readAll(answer);
      const headers = { ...answer.headers };
      const path = new URL(req.url, "http://proxy/").pathname.replace(/^\/api\/v1/, "");
      const rule = answer.statusCode < 300 && req.method !== "OPTIONS" ? ruleFor(req.method, path) : undefined;
      if (rule) {
        if (rule.body !== undefined) {
          payload = Buffer.from(rule.body, "utf8");
          headers["content-type"] = rule.contentType ?? "text/html; charset=utf-8";
        } else if (rule.patch) {
          const json = JSON.parse(payload.toString("utf8"));
          for (const patch of rule.patch) applyPatch(json, String(patch.at).split("."), patch);
          payload = Buffer.from(JSON.stringify(json), "utf8");
        }
        rule.hits += 1;
        delete headers["content-encoding"];
        delete headers["transfer-encoding"];
        delete headers.etag;
        headers["content-length"] = String(payload.length);
      }
      res.writeHead(answer.statusCode, headers);
      res.end(payload);
    },
  );
  upstream.on("error", () => {
    res.writeHead(502);
    res.end();
  });
  upstream.end(body);
});

// The realtime socket: the handshake and then both directions as they are.
server.on("upgrade", (req, socket, head) => {
  const upstream = net.connect(targetPort, "127.0.0.1", () => {
    const lines = [`${req.method} ${req.url} HTTP/1.1`];
    for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
    upstream.write(`${lines.join("\r\n")}\r\n\r\n`);
    if (head.length > 0) upstream.write(head);
    socket.pipe(upstream).pipe(socket);
  });
  const end = () => {
    socket.destroy();
    upstream.destroy();
  };
  upstream.on("error", end);
  socket.on("error", end);
});

server.listen(listenPort, "127.0.0.1", () => console.log(`proxy on ${listenPort} -> ${targetPort}`));
