// A fake host for browser tests that keeps one identity key and a store of
// downloaded files, as the real one does: what the page stores can be read
// back, and the test sees each stored file's name and bytes and every save.
// It seals the recovered-key store's wrapping key as a keyring of its own
// would (a key it sealed opens again, anything else does not).

/** Its handler goes to installFakeHost; `state.stored` maps a file id to {name, bytes}. */
const sealMark = Buffer.from("sealed-by-e2e-host:");

export function storingHost({ deviceName = "Linux (e2e)" } = {}) {
  const state = { key: null, stored: new Map(), saves: [] };
  const handler = (call) => {
    switch (call.command) {
      case "get_device_name":
        return { json: deviceName };
      case "load_identity_key":
        return { json: state.key };
      case "save_identity_key":
        state.key = `${call.args.secret}\n${call.args.public}\n`;
        return { json: null };
      case "protect_wrapping_key":
        return { raw: Buffer.concat([sealMark, Buffer.from(call.args.key)]).toString("base64") };
      case "unprotect_wrapping_key": {
        const sealed = Buffer.from(call.bytes ?? "", "base64");
        const ours = sealed.subarray(0, sealMark.length).equals(sealMark);
        return { json: ours ? sealed.subarray(sealMark.length).toString() : null };
      }
      case "cached_file_exists":
        return { json: state.stored.has(call.args.fileId) };
      case "store_downloaded_file":
        state.stored.set(call.headers["x-vemora-file"], {
          name: decodeURIComponent(call.headers["x-vemora-filename"]),
          bytes: Buffer.from(call.bytes, "base64"),
        });
        return { json: null };
      case "read_downloaded_file": {
        const held = state.stored.get(call.args.fileId);
        if (!held) return { error: "本地文件不存在，请重新下载" };
        return { raw: held.bytes.subarray(call.args.start, call.args.end).toString("base64") };
      }
      case "save_downloaded_file":
        state.saves.push(call.args.fileId);
        return { json: true };
      default:
        return undefined;
    }
  };
  return { state, handler };
}
