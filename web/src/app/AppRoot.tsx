import { lazy, Suspense, useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import {
  ApiError,
  clearTokens,
  deviceName,
  login,
  logout,
  nativeDeviceId,
  onRefreshRefused,
  refreshSession,
  signInPlatform,
  type AuthSession,
} from "../service";
import { clearLockState } from "../features/lock";
import { sharedBlobCache } from "../features/transfer";
import { fetchPowChallenge, rememberPassword, solveProofOfWork } from "../crypto";
import { DesktopFrame } from "./DesktopFrame";
import { AreaBoundary } from "../kit";
import { SignInPage, type ProofState } from "../features/auth";
import { loginErrorText, signInTexts } from "../features/auth";

export interface AppRootProps {
  platform: string;
}

/** The session is refreshed this often while signed in. */
export const sessionRefreshMs = 720_000;

/**
 * A held solution is replaced this long before its challenge expires, so the
 * one sent is still taken when the user signs in after a while on the page.
 */
export const proofRenewBeforeExpiryMs = 30_000;

/**
 * The signed-in screens are a script of their own, several times the size of
 * everything the sign-in page needs: the page parses and draws the sign-in
 * form first and fetches them right after its first paint, so a sign-in
 * finds them loaded.
 */
type SignedInScreens = typeof import("./signedInScreens");
let signedInScreens: SignedInScreens | null = null;
/** Loads the signed-in screens' script (once); the page does so after its first paint. */
export const loadSignedInScreens = (): Promise<SignedInScreens> =>
  import("./signedInScreens").then((screens) => (signedInScreens = screens));
// Only while the script is still on its way (a sign-in quicker than its fetch); once it has come, the
// signed-in layout is drawn in the same render as before.
const LoadingAuthenticatedApp = lazy(async () => ({ default: (await loadSignedInScreens()).AuthenticatedApp }));

/** Starts loading the signed-in screens once the page has drawn its first frame. */
function useSignedInScreensAfterFirstPaint(): void {
  useEffect(() => {
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => void loadSignedInScreens().catch(() => {}));
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, []);
}

/** Set on the document and its body while signed in (styles/app.css). */
export const signedInDocumentClass = "app-signed-in";

/**
 * While `locked`, the document and its body neither scroll nor overscroll:
 * the signed-in layout fills the window and only its inner panes scroll.
 */
function useDocumentScrollLock(locked: boolean): void {
  useEffect(() => {
    if (!locked) return;
    const elements = [document.documentElement, document.body];
    for (const element of elements) element.classList.add(signedInDocumentClass);
    return () => {
      for (const element of elements) element.classList.remove(signedInDocumentClass);
    };
  }, [locked]);
}

/**
 * The root of the main window: the sign-in page until a sign-in succeeds,
 * then the signed-in layout; every screen sits inside the desktop frame.
 */
export function AppRoot({ platform }: AppRootProps) {
  const [auth, setAuth] = useState<AuthSession | null>(null);
  const [checking, setChecking] = useState(true);
  const [number, setNumber] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [proof, setProof] = useState<ProofState>({ kind: "solving" });

  // Downloaded files belong to the session that fetched them. Bound while
  // rendering so no card below can read the cache of an earlier session;
  // binding the same session again keeps what is cached.
  sharedBlobCache.setSession(auth ? { sessionId: auth.sessionId, userId: auth.user.id } : null);
  useEffect(() => {
    const empty = () => sharedBlobCache.clear();
    window.addEventListener("pagehide", empty);
    return () => {
      window.removeEventListener("pagehide", empty);
      empty();
    };
  }, []);

  // Only the newest solve may set the proof state; an older one that ends late is dropped.
  const solveGeneration = useRef(0);
  const submittingNow = useRef(false);
  const signingOut = useRef(false);

  const renewTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const startSolve = useCallback(() => {
    const generation = ++solveGeneration.current;
    clearTimeout(renewTimer.current);
    setProof({ kind: "solving" });
    void (async () => {
      try {
        const challenge = await fetchPowChallenge();
        const solution = await solveProofOfWork(challenge);
        if (generation !== solveGeneration.current) return;
        setProof({ kind: "ready", solution });
        // The challenge expires at the service: solve a fresh one before then. A clock that
        // disagrees with the service's, or a machine that slept, is met at the sign-in itself.
        const left = Date.parse(challenge.expiresAt ?? "") - Date.now();
        if (left > proofRenewBeforeExpiryMs) {
          renewTimer.current = setTimeout(() => {
            if (generation === solveGeneration.current) startSolve();
          }, left - proofRenewBeforeExpiryMs);
        }
      } catch {
        if (generation === solveGeneration.current) setProof({ kind: "error" });
      }
    })();
  }, []);

  useEffect(() => {
    setChecking(false);
    startSolve();
    return () => {
      // A solve of a page that went away never lands, nor is renewed.
      solveGeneration.current += 1;
      clearTimeout(renewTimer.current);
    };
  }, [startSolve]);

  // Whenever the sign-in page shows again after a session (sign-out or a
  // refused refresh), the solution that signed in is spent: solve a new one.
  const signedIn = auth !== null;
  const wasSignedIn = useRef(false);
  useEffect(() => {
    if (signedIn) {
      wasSignedIn.current = true;
    } else if (wasSignedIn.current) {
      wasSignedIn.current = false;
      startSolve();
    }
  }, [signedIn, startSolve]);

  const sessionId = auth?.sessionId ?? null;
  const userId = auth?.user.id ?? null;
  useEffect(() => {
    if (sessionId === null || userId === null) return;
    let active = true;
    const endRefusedSession = () => {
      if (!active) return;
      active = false;
      clearTokens();
      clearLockState(userId);
      setAuth(null);
    };
    // A refresh refused on any road (a request that met 401, the realtime
    // connection, a transfer) ends the session at once: waiting for the next
    // tick would leave the window reconnecting for up to 12 minutes.
    const stopListening = onRefreshRefused(endRefusedSession);
    const timer = setInterval(() => {
      refreshSession().then(
        (session) => {
          if (active) setAuth(session);
        },
        (failure: unknown) => {
          if (failure instanceof ApiError && (failure.status === 401 || failure.status === 403)) endRefusedSession();
          // Anything else: the next tick tries again.
        },
      );
    }, sessionRefreshMs);
    return () => {
      active = false;
      stopListening();
      clearInterval(timer);
    };
  }, [sessionId, userId]);

  // Each signed-in session publishes this device's key and recovers the key
  // backups in the background; the session goes on whatever they answer.
  const deviceId = auth?.deviceId ?? null;
  useEffect(() => {
    if (userId === null || deviceId === null) return;
    let ended = false;
    let end: (() => void) | null = null;
    loadSignedInScreens().then(
      (screens) => {
        if (ended) return;
        screens.startDeviceKeySession({ userId, deviceId }).catch(() => {});
        end = screens.endDeviceKeySession;
      },
      () => {},
    );
    return () => {
      ended = true;
      end?.();
    };
  }, [userId, deviceId]);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (submittingNow.current) return;
    submittingNow.current = true;
    setSubmitting(true);
    setError("");
    try {
      if (proof.kind !== "ready") {
        setError(signInTexts.notReady);
        return;
      }
      const pow = proof.solution;
      // Spent from here on, whatever the answer: a solution is never sent twice.
      solveGeneration.current += 1;
      setProof({ kind: "spent" });
      rememberPassword(password);
      const request = {
        accountNumber: number.trim(),
        password,
        deviceName: await deviceName(),
        platform: signInPlatform(),
        deviceId: nativeDeviceId(),
      };
      try {
        let session: AuthSession;
        try {
          session = await login({ ...request, pow });
        } catch (failure) {
          if (!(failure instanceof ApiError && failure.code === "pow_insufficient")) throw failure;
          // The held challenge went stale at the service (it checks the proof before the
          // password): one fresh proof, and the same press signs in.
          session = await login({ ...request, pow: await solveProofOfWork(await fetchPowChallenge()) });
        }
        clearLockState(session.user.id);
        setAuth(session);
        setNumber("");
        setPassword("");
      } catch (failure) {
        startSolve();
        setError(loginErrorText(failure));
      }
    } finally {
      submittingNow.current = false;
      setSubmitting(false);
    }
  };

  const signOut = useCallback(async () => {
    // A second press (a double click) while the first sign-out runs would send a logout without tokens.
    if (!auth || signingOut.current) return;
    signingOut.current = true;
    sharedBlobCache.clear();
    setSubmitting(true);
    clearLockState(auth.user.id);
    try {
      await logout();
    } catch {
      clearTokens();
    } finally {
      signingOut.current = false;
    }
    setAuth(null);
    setSubmitting(false);
  }, [auth]);

  useDocumentScrollLock(auth !== null);
  useSignedInScreensAfterFirstPaint();

  let screen;
  if (checking) {
    screen = (
      <div className="app-checking" role="status">
        {signInTexts.checking}
      </div>
    );
  } else if (auth) {
    const AuthenticatedApp = signedInScreens?.AuthenticatedApp ?? LoadingAuthenticatedApp;
    screen = (
      <Suspense fallback={null}>
        <AuthenticatedApp key={auth.user.id} platform={platform} auth={auth} signOut={signOut} />
      </Suspense>
    );
  } else {
    screen = (
      <SignInPage
        number={number}
        password={password}
        error={error}
        submitting={submitting}
        proof={proof}
        onNumberChange={setNumber}
        onPasswordChange={setPassword}
        onSubmit={(event) => void submit(event)}
        onRetryProof={startSolve}
      />
    );
  }
  // The frame stays drawn (its window buttons working) whatever happens to the screen inside it.
  return (
    <DesktopFrame platform={platform}>
      <AreaBoundary area="窗口内容" resetKeys={[auth]}>
        {screen}
      </AreaBoundary>
    </DesktopFrame>
  );
}
