import { useCallback, useEffect, useRef, type ReactNode } from "react";
import { markBusy } from "../../kit";

export interface FilePickerProps {
  onSelect: (files: File[]) => void;
  disabled?: boolean;
  /** Gets the function that opens the system's file dialog. */
  children: (open: () => void) => ReactNode;
}

/**
 * A hidden multi-file input. While the system's file dialog is open a busy
 * token is held, so the PIN lock's idle timer does not lock behind it.
 */
export function FilePicker({ onSelect, disabled = false, children }: FilePickerProps) {
  const inputRef = useRef<HTMLInputElement | null>(null);
  const releaseRef = useRef<(() => void) | null>(null);

  const release = useCallback(() => {
    releaseRef.current?.();
    releaseRef.current = null;
  }, []);

  useEffect(() => {
    const input = inputRef.current;
    input?.addEventListener("cancel", release);
    return () => {
      input?.removeEventListener("cancel", release);
      release();
    };
  }, [release]);

  const open = () => {
    if (disabled) return;
    release();
    releaseRef.current = markBusy();
    try {
      inputRef.current?.click();
    } catch (failure) {
      release();
      throw failure;
    }
  };

  return (
    <div className="file-transfer">
      <input
        ref={inputRef}
        type="file"
        multiple
        hidden
        tabIndex={-1}
        aria-hidden="true"
        onChange={(event) => {
          const input = event.currentTarget;
          try {
            onSelect(Array.from(input.files ?? []));
          } finally {
            input.value = "";
            release();
          }
        }}
      />
      {children(open)}
    </div>
  );
}
