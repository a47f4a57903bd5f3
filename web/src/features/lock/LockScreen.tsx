import { useRef, useState, type FormEvent } from "react";
import { Lock } from "lucide-react";
import { Button, Notice, TextInput } from "../../kit";
import type { PasswordLockModel } from "./usePasswordLock";
import { lockTexts } from "./texts";
import "./lock.css";

export interface LockScreenProps {
  lock: Pick<PasswordLockModel, "settings" | "unlock">;
  /** The total of all unread counts. */
  unreadTotal: number;
}

function failureText(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return text || lockTexts.unlockFailed;
}

/** Drawn in place of every screen while the client is locked. */
export function LockScreen({ lock, unreadTotal }: LockScreenProps) {
  const digits = lock.settings.digits;
  const [pin, setPin] = useState("");
  const [error, setError] = useState("");
  const [checking, setChecking] = useState(false);
  const checkingNow = useRef(false);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (checkingNow.current || pin.length !== digits) return;
    checkingNow.current = true;
    setChecking(true);
    setError("");
    try {
      await lock.unlock(pin);
      // Success unmounts this screen.
    } catch (failure) {
      setError(failureText(failure));
      setPin("");
    } finally {
      checkingNow.current = false;
      setChecking(false);
    }
  };

  return (
    <section className="password-lock-screen" aria-label={lockTexts.screenLabel}>
      <form className="password-lock-unlock" onSubmit={(event) => void submit(event)}>
        <Lock className="password-lock-icon" size={36} aria-hidden="true" />
        <h1>{lockTexts.screenHeading}</h1>
        <p className="password-lock-line">{lockTexts.screenLine}</p>
        <TextInput
          className="password-lock-pin"
          type="password"
          inputMode="numeric"
          autoComplete="off"
          aria-label={lockTexts.pinFieldLabel}
          placeholder={lockTexts.pinPlaceholder(digits)}
          maxLength={digits}
          value={pin}
          autoFocus
          onChange={(event) => setPin(event.target.value.replace(/[^0-9]/g, "").slice(0, digits))}
        />
        {error ? <Notice tone="danger">{error}</Notice> : null}
        <Button type="submit" disabled={pin.length !== digits} loading={checking}>
          {lockTexts.unlock}
        </Button>
        <p className="password-lock-status" role="status">
          {unreadTotal > 0 ? lockTexts.received(unreadTotal) : lockTexts.stillReceiving}
        </p>
      </form>
    </section>
  );
}
