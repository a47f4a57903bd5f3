import { FileText, LoaderCircle, X } from "lucide-react";
import { IconButton } from "../../kit";
import { formatFileSize } from "../../lib/fileSize";
import { middleEllipsis } from "../../lib/ellipsis";
import type { AttachmentDrafts } from "../conversations";
import { draftTexts } from "./texts";
import "./transfer.css";

/** The attachments of the current draft above the composer's text box; each can be removed. */
export function DraftsStrip({ drafts, disabled = false }: { drafts: AttachmentDrafts; disabled?: boolean }) {
  const { attachments, checking } = drafts.current;
  if (attachments.length === 0 && checking === 0) return null;
  return (
    <ul className="draft-attachments" aria-label="待发送附件">
      {attachments.map((attachment) => (
        <li key={attachment.id} className="draft-attachment">
          {attachment.url ? (
            <img className="draft-attachment-preview" src={attachment.url} alt="" draggable={false} />
          ) : (
            <FileText size={18} aria-hidden="true" />
          )}
          <span className="draft-attachment-name" title={attachment.source.name}>
            {middleEllipsis(attachment.source.name, 24)}
          </span>
          <small>{formatFileSize(attachment.source.size)}</small>
          <IconButton
            aria-label={draftTexts.remove(attachment.source.name)}
            title={draftTexts.remove(attachment.source.name)}
            disabled={disabled}
            onClick={() => drafts.remove(attachment.id)}
          >
            <X size={14} aria-hidden="true" />
          </IconButton>
        </li>
      ))}
      {checking > 0 ? (
        <li className="draft-attachment draft-attachment-checking" role="status">
          <LoaderCircle size={16} aria-hidden="true" />
        </li>
      ) : null}
    </ul>
  );
}
