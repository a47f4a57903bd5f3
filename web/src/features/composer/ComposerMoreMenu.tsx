import { useEffect, useId, useRef, useState } from "react";
import { Paperclip, PhoneCall, Plus, ScanLine } from "lucide-react";
import { IconButton } from "../../kit";
import { MessageMenu, type MenuAction } from "../chat";
import { FilePicker } from "./FilePicker";
import { composerTexts } from "./texts";

export interface ComposerMoreMenuProps {
  disabled: boolean;
  onSelect: (files: File[]) => void;
  onScreenshot: () => void;
  onCall: () => void;
  callLabel: string;
}

/** The composer's "+" button and its menu: files, the screenshot placeholder, the call placeholder. */
export function ComposerMoreMenu({ disabled, onSelect, onScreenshot, onCall, callLabel }: ComposerMoreMenuProps) {
  const menuId = useId();
  const buttonRef = useRef<HTMLButtonElement | null>(null);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  return (
    <FilePicker onSelect={onSelect} disabled={disabled}>
      {(openPicker) => {
        const actions: MenuAction[] = [
          { label: composerTexts.sendFile, icon: Paperclip, run: openPicker },
          { label: composerTexts.screenshot, icon: ScanLine, run: onScreenshot },
          { label: callLabel, icon: PhoneCall, run: onCall },
        ];
        const rect = () => buttonRef.current?.getBoundingClientRect();
        return (
          <>
            <IconButton
              ref={buttonRef}
              shape="circle"
              className="composer-more-button"
              aria-label={composerTexts.more}
              title={composerTexts.more}
              aria-haspopup="menu"
              aria-expanded={open}
              aria-controls={open ? menuId : undefined}
              disabled={disabled}
              onClick={() => setOpen((held) => !held)}
              onKeyDown={(event) => {
                if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
                event.preventDefault();
                setOpen(true);
              }}
            >
              <Plus size={18} aria-hidden="true" />
            </IconButton>
            {open ? (
              <MessageMenu
                x={rect()?.left ?? 0}
                y={rect()?.top ?? 0}
                anchor={buttonRef}
                id={menuId}
                label={composerTexts.more}
                className="composer-actions-menu"
                actions={actions}
                onClose={() => setOpen(false)}
              />
            ) : null}
          </>
        );
      }}
    </FilePicker>
  );
}
