/**
 * Whether running transfers keep the lock off: locking would leave the user
 * unable to see a transfer they are waiting for, or answer one.
 */

/** The fields of a transfer-registry record the rule reads. */
export interface ServiceTransferState {
  status: string;
  background?: boolean;
}

/** The fields of a direct transfer on the local network the rule reads. */
export interface LanTransferState {
  status: string;
  outgoing: boolean;
}

const serviceTransferRunning = new Set(["上传中", "下载中", "等待发送", "已暂停", "连接中", "传输中"]);
const lanTransferRunning = new Set(["连接中", "传输中"]);

export function transfersHoldLock(
  transfers: readonly ServiceTransferState[],
  lanTransfers: readonly LanTransferState[],
): boolean {
  return (
    transfers.some((record) => !record.background && serviceTransferRunning.has(record.status)) ||
    lanTransfers.some(
      (record) => lanTransferRunning.has(record.status) || (record.outgoing && record.status === "等待接收"),
    )
  );
}
