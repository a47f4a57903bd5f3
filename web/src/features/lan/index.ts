// Direct transfer between the user's own devices on the local network: the engine and its panel.
export { LanPanel, type LanPanelProps, type LanPanelService } from "./LanPanel";
export {
  acceptLanTransfer,
  attachLanSocket,
  cancelLanTransfer,
  cleanupLanFiles,
  closeLan,
  discardLanTransfer,
  handleLanSignal,
  isLanBusy,
  isLanTransferBusy,
  isLanTransferEnded,
  lanSupported,
  listLanTransfers,
  sendLanFile,
  setLanVisible,
  subscribeLanTransfers,
  updateLanTransfer,
  type LanSignalSocket,
  type LanStatus,
  type LanTransferRecord,
} from "./lanTransfer";
