import { blake3 } from "@noble/hashes/blake3.js";

/** An incremental BLAKE3 (unkeyed, 32-byte digest) over a file's plaintext in order. */
export interface Blake3Hasher {
  update(bytes: Uint8Array): Blake3Hasher;
  digest(): Uint8Array;
  /** A copy of the running state: its digest is the digest of what was fed so far, and this hasher goes on. */
  clone(): Blake3Hasher;
}

type NobleBlake3 = ReturnType<typeof blake3.create>;

function wrap(state: NobleBlake3): Blake3Hasher {
  const hasher: Blake3Hasher = {
    update(bytes) {
      state.update(bytes);
      return hasher;
    },
    digest: () => state.digest(),
    clone: () => wrap(state.clone()),
  };
  return hasher;
}

export function newBlake3(): Blake3Hasher {
  return wrap(blake3.create({ dkLen: 32 }));
}
