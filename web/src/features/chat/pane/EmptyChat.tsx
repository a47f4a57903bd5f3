import { paneTexts } from "../texts";

export function ProgramIcon() {
  return (
    <span className="empty-chat-logo">
      <img src="/favicon.ico" alt="" draggable={false} />
    </span>
  );
}

export function EmptyChat({ name }: { name?: string }) {
  const named = name !== undefined && name !== "";
  return (
    <div className="empty-chat">
      <ProgramIcon />
      <span className="empty-chat-kicker">{paneTexts.welcomeKicker}</span>
      <h2>{named ? name : paneTexts.emptyHeadingFallback}</h2>
      <p>{named ? paneTexts.emptyWithName : paneTexts.emptyWithoutName}</p>
    </div>
  );
}
