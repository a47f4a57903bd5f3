import { FileText, Pause, Play, RotateCcw, X } from "lucide-react";
import type { TransferRecord } from "../../conversations";
import { formatFileSize } from "../../../lib/fileSize";
import { middleEllipsis } from "../../../lib/ellipsis";
import { TransferProgressOverlay, UploadTaskRow } from "../../transfer";
import { userAvatarUrl } from "../avatars";
import { MessageBubbleFrame } from "../menu/MessageBubbleFrame";
import type { MenuAction } from "../menu/MessageMenu";
import { menuItemTexts } from "../texts";

export function uploadActions(transfers: TransferRecord[], recordId: string): MenuAction[] {
  const record = transfers.find((t) => t.id === recordId);
  if (!record) return [];
  const items: MenuAction[] = [];
  if (record.status === "已暂停" && record.resume)
    items.push({ label: menuItemTexts.resumeUpload, icon: Play, run: record.resume });
  if (record.status === "上传中" && record.pause)
    items.push({ label: menuItemTexts.pauseUpload, icon: Pause, run: record.pause });
  if (record.status === "失败" && record.retry)
    items.push({ label: menuItemTexts.resumeUpload, icon: RotateCcw, run: record.retry });
  if (record.cancel && ["等待发送", "上传中", "已暂停", "失败"].includes(record.status)) {
    items.push({
      label: record.status === "上传中" ? menuItemTexts.cancelUpload : menuItemTexts.cancelSend,
      icon: X,
      run: record.cancel,
    });
  }
  return items;
}

export function UploadRow({
  record,
  profileAvatarId,
  onOpenMenu,
}: {
  record: TransferRecord;
  profileAvatarId: number;
  onOpenMenu: (x: number, y: number, recordId: string) => void;
}) {
  const progress = record.size > 0 ? record.transferred / record.size : 0;
  return (
    <div className="message-row mine direct-progress">
      <img className="message-avatar" src={userAvatarUrl(profileAvatarId)} alt="" draggable={false} />
      <div className="message-body">
        <MessageBubbleFrame hasFile onOpenMenu={(x, y) => onOpenMenu(x, y, record.id)}>
          {record.voiceDurationMs ? (
            <UploadTaskRow record={record} />
          ) : (
            <div className="file-message file-transfer-card file-transfer-upload">
              <div className="file-card-heading">
                <FileText size={18} aria-hidden="true" />
                <span className="file-card-name" title={record.filename}>
                  {middleEllipsis(record.filename)}
                </span>
                <small className="file-card-size">{formatFileSize(record.size)}</small>
              </div>
              <TransferProgressOverlay
                progress={progress}
                paused={record.status === "已暂停"}
                failed={record.status === "失败"}
                onPause={record.status === "上传中" ? record.pause : undefined}
                onResume={
                  record.status === "已暂停" ? record.resume : record.status === "失败" ? record.retry : undefined
                }
                onCancel={record.cancel}
                transferred={record.transferred}
                size={record.size}
                networkBytes={record.networkBytes}
              />
            </div>
          )}
        </MessageBubbleFrame>
        {record.status === "失败" && record.error ? (
          <p className="upload-error" role="alert">
            {record.error}
          </p>
        ) : null}
      </div>
    </div>
  );
}
