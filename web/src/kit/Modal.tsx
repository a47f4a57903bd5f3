import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type FormHTMLAttributes,
  type HTMLAttributes,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { IconButton, cx } from "./controls";
import { DialogDepthContext, FormDisabledContext, useDialogDepth } from "./contexts";
import { focusableElements } from "./focus";
import { refreshHoverTip } from "./hoverTip";
import { closeModal, isTopModal, openModal, trapTab, type ModalEntry } from "./modalStack";

export type ModalSize = "default" | "narrow" | "wide" | "lan" | "columns";
export type ModalMobile = "center" | "sheet" | "fullscreen";
export type ModalTone = "info" | "danger";

export interface ModalProps {
  open?: boolean;
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  headerActions?: ReactNode;
  onClose?: () => void;
  busy?: boolean;
  size?: ModalSize;
  mobile?: ModalMobile;
  className?: string;
  role?: "dialog" | "alertdialog";
  showClose?: boolean;
  closeOnBackdrop?: boolean;
  tone?: ModalTone;
  children?: ReactNode;
}

function titleText(title: ReactNode): string {
  return typeof title === "string" || typeof title === "number" ? String(title) : "";
}

/** The element dialogs are placed in: the desktop frame, else the body. */
function modalHost(): HTMLElement {
  return document.querySelector<HTMLElement>(".desktop-app-frame") ?? document.body;
}

export function Modal(props: ModalProps) {
  if (props.open === false) return null;
  return <OpenModal {...props} />;
}

function OpenModal({
  title,
  description,
  icon,
  headerActions,
  onClose,
  busy = false,
  size = "default",
  mobile = "center",
  className,
  role = "dialog",
  showClose = true,
  closeOnBackdrop = false,
  tone = "info",
  children,
}: ModalProps) {
  const depth = useDialogDepth();
  const titleId = useId();
  const descriptionId = useId();
  const [layer] = useState(() => {
    const element = document.createElement("div");
    element.className = "desktop-modal-layer";
    return element;
  });
  const dialogRef = useRef<HTMLDialogElement>(null);
  const entryRef = useRef<ModalEntry | null>(null);
  const latest = useRef({ busy, onClose });
  latest.current = { busy, onClose };

  layer.style.zIndex = `calc(var(--z-modal, 40) + ${depth})`;

  useLayoutEffect(() => {
    const host = modalHost();
    host.appendChild(layer);
    const dialog = dialogRef.current;
    if (!dialog) return undefined;
    const entry: ModalEntry = {
      dialog,
      layer,
      depth,
      isBusy: () => latest.current.busy,
      requestClose: () => latest.current.onClose?.(),
    };
    entryRef.current = entry;
    openModal(entry);
    refreshHoverTip();
    return () => {
      closeModal(entry);
      entryRef.current = null;
      layer.remove();
    };
  }, [layer, depth]);

  const onBackdropClick = (event: MouseEvent) => {
    const entry = entryRef.current;
    if (!entry || !closeOnBackdrop || latest.current.busy || !isTopModal(entry)) return;
    if (event.target === layer || event.target === entry.dialog) latest.current.onClose?.();
  };
  const backdropHandler = useRef(onBackdropClick);
  backdropHandler.current = onBackdropClick;
  useEffect(() => {
    const listener = (event: MouseEvent) => backdropHandler.current(event);
    layer.addEventListener("click", listener);
    return () => layer.removeEventListener("click", listener);
  }, [layer]);

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDialogElement>) => {
    const entry = entryRef.current;
    if (!entry || !isTopModal(entry)) return;
    event.stopPropagation();
    const dialog = entry.dialog;
    trapTab(dialog, event, focusableElements(dialog));
  };

  const label = titleText(title);
  return createPortal(
    <dialog
      ref={dialogRef}
      className={cx("ui-modal", `ui-modal-${size}`, `ui-modal-${mobile}`, "ui-modal-desktop-content", className)}
      role={role}
      aria-labelledby={titleId}
      aria-describedby={description !== undefined ? descriptionId : undefined}
      aria-busy={busy || undefined}
      tabIndex={-1}
      onKeyDown={onKeyDown}
    >
      <DialogDepthContext.Provider value={depth + 1}>
        <FormDisabledContext.Provider value={busy}>
          <header className="ui-modal-header">
            {icon !== undefined ? <span className={cx("ui-modal-icon", `ui-modal-icon-${tone}`)}>{icon}</span> : null}
            <div className="ui-modal-heading">
              <h2 id={titleId}>{title}</h2>
              {description !== undefined ? <p id={descriptionId}>{description}</p> : null}
            </div>
            {headerActions !== undefined ? <div className="ui-modal-header-actions">{headerActions}</div> : null}
            {showClose ? (
              <IconButton
                aria-label={`关闭${label}`}
                title="关闭"
                className="ui-modal-close"
                onClick={() => onClose?.()}
              >
                <X size={18} aria-hidden="true" />
              </IconButton>
            ) : null}
          </header>
          {children}
        </FormDisabledContext.Provider>
      </DialogDepthContext.Provider>
    </dialog>,
    layer,
  );
}

export function ModalBody({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cx("ui-modal-body", className)} {...rest} />;
}

export function ModalForm({ className, ...rest }: FormHTMLAttributes<HTMLFormElement>) {
  return <form className={cx("ui-modal-body", className)} {...rest} />;
}

export interface ModalFooterProps extends HTMLAttributes<HTMLElement> {
  align?: "actions" | "note";
}

export function ModalFooter({ align = "actions", className, ...rest }: ModalFooterProps) {
  return <footer className={cx("ui-modal-footer", `ui-modal-footer-${align}`, className)} {...rest} />;
}
