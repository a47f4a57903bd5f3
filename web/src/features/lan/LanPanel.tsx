import { useEffect, useRef, useState, useSyncExternalStore, type ChangeEvent } from "react";
import {
  ArrowDown,
  ArrowUp,
  CircleCheck,
  CircleX,
  FolderUp,
  Laptop,
  Monitor,
  MonitorSmartphone,
  Radar,
  Smartphone,
} from "lucide-react";
import { ActionCard, Button, EmptyState, Modal, ModalBody, Notice, SelectionOption } from "../../kit";
import { announceLanPresence, fetchLanDevices, type LanDevice } from "../../service";
import { errorText } from "../../lib/errorText";
import { formatFileSize } from "../../lib/fileSize";
import { isLanTransferEnded, lanEngine, type LanTransferEngine, type LanTransferRecord } from "./lanTransfer";
import { lanTexts } from "./texts";
import "./lanPanel.css";

const refreshMs = 5_000;
const texts = lanTexts.panel;

/** The service calls the panel makes; tests give their own. */
export interface LanPanelService {
  announcePresence: () => Promise<boolean>;
  fetchDevices: () => Promise<LanDevice[]>;
}

const defaultService: LanPanelService = { announcePresence: announceLanPresence, fetchDevices: fetchLanDevices };

export interface LanPanelProps {
  online: boolean;
  onBack: () => void;
  engine?: LanTransferEngine;
  service?: LanPanelService;
}

function DeviceIcon({ platform }: { platform: string }) {
  if (platform === "WEB") return <Monitor size={18} aria-hidden="true" />;
  if (platform === "WINDOWS" || platform === "MACOS" || platform === "LINUX")
    return <Laptop size={18} aria-hidden="true" />;
  return <Smartphone size={18} aria-hidden="true" />;
}

const deviceLine = (device: LanDevice) => `${device.displayName} · ${device.platform}`;

function TaskCard({
  record,
  deviceName,
  engine,
  onError,
}: {
  record: LanTransferRecord;
  deviceName: string;
  engine: LanTransferEngine;
  onError: (text: string) => void;
}) {
  const ended = isLanTransferEnded(record);
  let meta = `${record.status} · ${formatFileSize(record.transferred)} / ${formatFileSize(record.size)}`;
  if (record.status === "传输中") meta += ` · ${formatFileSize(record.speed)}/s`;
  const save = record.save;
  return (
    <article className="lan-task" role="listitem" aria-label={record.filename}>
      <span className="lan-task-icon" aria-hidden="true">
        {record.outgoing ? <ArrowUp size={18} /> : <ArrowDown size={18} />}
      </span>
      <div className="lan-task-main">
        <strong className="lan-task-name">{record.filename}</strong>
        <small className="lan-task-peer">
          {record.outgoing ? texts.outgoing : texts.incoming} · {deviceName}
        </small>
        {!ended ? <progress max={Math.max(record.size, 1)} value={record.transferred} /> : null}
        <div className="lan-task-meta">{meta}</div>
        {record.error ? <Notice tone="danger">{record.error}</Notice> : null}
        <div className="lan-task-actions">
          {record.accept ? (
            <Button size="small" onClick={() => void record.accept?.()}>
              {texts.accept}
            </Button>
          ) : null}
          {!ended ? (
            <Button size="small" variant="secondary" onClick={() => engine.cancel(record.id)}>
              {record.accept ? texts.reject : texts.cancel}
            </Button>
          ) : null}
          {save ? (
            <Button
              size="small"
              onClick={() => save().catch((error: unknown) => onError(errorText(error, lanTexts.generic)))}
            >
              {texts.save}
            </Button>
          ) : null}
          {ended ? (
            <Button size="small" variant="danger" onClick={() => engine.discard(record.id)}>
              {texts.discard}
            </Button>
          ) : null}
        </div>
        {save ? <p className="lan-task-hint">{texts.savedHint}</p> : null}
        {record.saved ? (
          <Notice tone={record.saved.ok ? "info" : "danger"} className="lan-task-saved">
            {record.saved.text}
          </Notice>
        ) : null}
      </div>
      {ended ? (
        <span className={`lan-task-state lan-task-state-${record.status === "已完成" ? "done" : "stopped"}`}>
          {record.status === "已完成" ? (
            <CircleCheck size={18} aria-label={record.status} />
          ) : (
            <CircleX size={18} aria-label={record.status} />
          )}
        </span>
      ) : null}
    </article>
  );
}

/** The dialog for sending files straight to another of the user's devices and receiving them. */
export function LanPanel({ online, onBack, engine = lanEngine, service = defaultService }: LanPanelProps) {
  const [devices, setDevices] = useState<LanDevice[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [error, setError] = useState("");
  const transfers = useSyncExternalStore(
    (listener) => engine.subscribe(listener),
    () => engine.list(),
  );
  const fileInput = useRef<HTMLInputElement>(null);
  const supported = engine.supported();

  useEffect(() => {
    void engine.cleanup();
  }, [engine]);

  useEffect(() => {
    // Per run of this effect: a change of online starts afresh at once, even
    // while a refresh of the previous state is still waiting for the service.
    let mounted = true;
    let refreshing = false;
    const refresh = async () => {
      if (refreshing) return;
      refreshing = true;
      try {
        engine.setVisible(online);
        if (!online) {
          setDevices([]);
          return;
        }
        if (!(await service.announcePresence())) throw new Error("presence refused");
        const list = await service.fetchDevices();
        if (!mounted) return;
        setDevices(list);
        setError("");
      } catch {
        if (mounted) setError(texts.devicesFailed);
      } finally {
        refreshing = false;
      }
    };
    void refresh();
    const timer = setInterval(() => void refresh(), refreshMs);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, [online, engine, service]);

  const selected = devices.find((device) => device.deviceId === selectedId) ?? null;
  const canSend = online && selected !== null;
  const tileDescription = !online
    ? texts.needServer
    : !selected
      ? texts.needDevice
      : texts.sendTo + deviceLine(selected);

  const onFiles = async (event: ChangeEvent<HTMLInputElement>) => {
    const files = [...(event.target.files ?? [])];
    event.target.value = "";
    if (!selected) return;
    for (const file of files) {
      try {
        await engine.send(file, selected.deviceId);
      } catch (failure) {
        const message = failure instanceof Error ? failure.message : "";
        setError(message !== "" ? message : texts.startFailed);
        return;
      }
    }
  };

  const nameOf = (deviceId: string) =>
    devices.find((device) => device.deviceId === deviceId)?.name ?? texts.otherDevice;

  return (
    <Modal
      title={texts.title}
      description={texts.description}
      icon={<MonitorSmartphone size={18} aria-hidden="true" />}
      size="lan"
      mobile="fullscreen"
      className="lan-panel"
      onClose={onBack}
    >
      <ModalBody className="lan-body">
        {!supported ? <Notice tone="danger">{texts.unsupported}</Notice> : null}
        {!online ? <Notice>{texts.waitingForServer}</Notice> : null}
        {error !== "" ? <Notice tone="danger">{error}</Notice> : null}
        <h3 className="lan-section-title">
          <Radar size={16} aria-hidden="true" />
          {texts.devicesHeading}
        </h3>
        {devices.length > 0 ? (
          <div className="lan-devices">
            {devices.map((device) => (
              <SelectionOption
                key={device.deviceId}
                selected={device.deviceId === selectedId}
                picture={<DeviceIcon platform={device.platform} />}
                title={device.name}
                description={deviceLine(device)}
                onClick={() => setSelectedId(device.deviceId)}
              />
            ))}
          </div>
        ) : (
          <EmptyState title={texts.noDevices} description={online ? texts.noDevicesOnline : texts.noDevicesOffline} />
        )}
        <ActionCard
          className="lan-pick-files"
          icon={<FolderUp size={18} />}
          title={texts.chooseFiles}
          description={tileDescription}
          disabled={!canSend}
          onClick={() => fileInput.current?.click()}
        />
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          disabled={!canSend}
          aria-label={texts.chooseFiles}
          onChange={(event) => void onFiles(event)}
        />
        {transfers.length > 0 ? (
          <>
            <h3 className="lan-section-title">{texts.tasksHeading}</h3>
            <div className="lan-tasks" role="list" aria-label={texts.tasksLabel}>
              {transfers.map((record) => (
                <TaskCard
                  key={record.id}
                  record={record}
                  deviceName={nameOf(record.deviceId)}
                  engine={engine}
                  onError={setError}
                />
              ))}
            </div>
          </>
        ) : null}
      </ModalBody>
    </Modal>
  );
}
