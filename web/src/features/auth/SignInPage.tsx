import type { FormEvent } from "react";
import { RefreshCw, ShieldCheck, ShieldX } from "lucide-react";
import { Button, Field, IconButton, TextInput, ThemeToggle } from "../../kit";
import { signInTexts } from "./signInTexts";
import "./signin.css";

/** Where the sign-in proof of work stands. A spent solution was used by a sign-in and is never sent again. */
export type ProofState =
  | { kind: "solving" }
  | { kind: "ready"; solution: { challengeId: string; nonce: number } }
  | { kind: "error" }
  | { kind: "spent" };

export interface SignInPageProps {
  number: string;
  password: string;
  error: string;
  submitting: boolean;
  proof: ProofState;
  onNumberChange: (value: string) => void;
  onPasswordChange: (value: string) => void;
  onSubmit: (event: FormEvent<HTMLFormElement>) => void;
  onRetryProof: () => void;
}

function ProofLine({ proof, onRetry }: { proof: ProofState; onRetry: () => void }) {
  // A solution being sent by the pending sign-in is still a passed check until the answer comes.
  if (proof.kind === "ready" || proof.kind === "spent") {
    return (
      <div className="login-pow login-pow-ready" role="status">
        <ShieldCheck size={16} aria-hidden="true" />
        <span>{signInTexts.ready}</span>
      </div>
    );
  }
  if (proof.kind === "error") {
    return (
      <div className="login-pow login-pow-error" role="status">
        <ShieldX size={16} aria-hidden="true" className="login-pow-error-icon" />
        <span>{signInTexts.failed}</span>
        <IconButton aria-label={signInTexts.retry} title={signInTexts.retry} size="small" onClick={onRetry}>
          <RefreshCw size={15} aria-hidden="true" />
        </IconButton>
      </div>
    );
  }
  return (
    <div className="login-pow login-pow-solving" role="status">
      <span className="login-spinner" aria-hidden="true" />
      <span>{signInTexts.solving}</span>
    </div>
  );
}

/** The sign-in page: introduction on the left, the form on the right. */
export function SignInPage(props: SignInPageProps) {
  const { number, password, error, submitting, proof } = props;
  return (
    <main className="login-page">
      <section className="login-hero">
        <div className="login-brand">
          <div className="login-logo">
            <img src="/favicon.ico" alt="" draggable={false} />
          </div>
          <div className="login-title">
            <span className="login-kicker">即时通讯</span>
            <h1>言舟</h1>
          </div>
        </div>
        <p className="login-tagline">安全、简洁，连接每一次对话</p>
        <p className="login-presence">
          <span className="login-presence-dot" aria-hidden="true" />
          私密通信 · 随时在线
        </p>
      </section>
      <section className="login-panel">
        <ThemeToggle variant="icon" className="login-theme" />
        <div className="login-column">
          <h2>登录</h2>
          <p className={error ? "login-error" : "login-error login-error-empty"} role="alert">
            {error}
          </p>
          <form className="login-form" onSubmit={props.onSubmit}>
            <Field label="号码">
              <TextInput
                name="accountNumber"
                // The page opens ready for the number: no Tabs through the title bar first.
                autoFocus
                inputMode="numeric"
                autoComplete="username"
                required
                minLength={3}
                maxLength={11}
                placeholder="请输入你的号码"
                value={number}
                onChange={(event) => props.onNumberChange(event.target.value)}
              />
            </Field>
            <Field label="密码">
              <TextInput
                name="password"
                type="password"
                autoComplete="current-password"
                required
                maxLength={100}
                placeholder="请输入密码"
                value={password}
                onChange={(event) => props.onPasswordChange(event.target.value)}
              />
            </Field>
            <ProofLine proof={proof} onRetry={props.onRetryProof} />
            <Button type="submit" className="login-submit" disabled={submitting || proof.kind !== "ready"}>
              {submitting ? signInTexts.submitting : signInTexts.submit}
            </Button>
          </form>
        </div>
      </section>
    </main>
  );
}
