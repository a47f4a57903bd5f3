/** What copying needs of the page; tests pass their own. */
export interface CopyDeps {
  writeText?: (text: string) => Promise<void>;
  document: Document;
}

export function pageCopyDeps(): CopyDeps {
  const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  return {
    writeText: clipboard && typeof clipboard.writeText === "function" ? (text) => clipboard.writeText(text) : undefined,
    document,
  };
}

/**
 * Copies `text` with the page's clipboard writer, or where there is none
 * through a hidden text area (inside `container`, so a dialog's focus trap
 * keeps it) and the copy command. Rejects when nothing was copied.
 */
export async function copyText(text: string, deps: CopyDeps, container?: HTMLElement | null): Promise<void> {
  if (deps.writeText) {
    await deps.writeText(text);
    return;
  }
  const doc = deps.document;
  const area = doc.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.top = "0";
  area.style.left = "0";
  area.style.opacity = "0";
  const focused = doc.activeElement instanceof HTMLElement ? doc.activeElement : null;
  (container ?? doc.body).appendChild(area);
  let copied: boolean;
  try {
    area.select();
    copied = typeof doc.execCommand === "function" && doc.execCommand("copy");
  } finally {
    area.remove();
    focused?.focus();
  }
  if (!copied) throw new Error("copy refused");
}
