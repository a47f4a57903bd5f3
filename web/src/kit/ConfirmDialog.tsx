import type { ReactNode } from "react";
import { CircleAlert, TriangleAlert } from "lucide-react";
import { Button, Notice } from "./controls";
import { Modal, ModalBody, ModalFooter, type ModalTone } from "./Modal";

export interface ConfirmDialogProps {
  open?: boolean;
  title: ReactNode;
  description?: ReactNode;
  tone?: ModalTone;
  confirmText?: string;
  cancelText?: string;
  busy?: boolean;
  onConfirm: () => void;
  onCancel?: () => void;
  error?: ReactNode;
}

export function ConfirmDialog({
  open = true,
  title,
  description,
  tone = "info",
  confirmText = "知道了",
  cancelText,
  busy = false,
  onConfirm,
  onCancel,
  error,
}: ConfirmDialogProps) {
  const danger = tone === "danger";
  const requestClose = () => {
    if (onCancel) onCancel();
    else if (!danger) onConfirm();
  };
  const hasError = error !== undefined && error !== null && error !== false && error !== "";
  return (
    <Modal
      open={open}
      title={title}
      description={description}
      tone={tone}
      icon={danger ? <TriangleAlert size={20} aria-hidden="true" /> : <CircleAlert size={20} aria-hidden="true" />}
      role={danger ? "alertdialog" : "dialog"}
      className="ui-confirm"
      size="narrow"
      showClose={false}
      busy={busy}
      onClose={requestClose}
    >
      {hasError ? (
        <ModalBody>
          <Notice tone="danger">{error}</Notice>
        </ModalBody>
      ) : null}
      <ModalFooter>
        {cancelText !== undefined && onCancel ? (
          <Button variant="secondary" data-initial-focus="true" onClick={onCancel}>
            {cancelText}
          </Button>
        ) : null}
        <Button variant={danger ? "danger" : "primary"} loading={busy} onClick={onConfirm}>
          {busy ? "处理中…" : confirmText}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
