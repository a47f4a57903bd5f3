import { useCallback, useEffect, useRef, useState } from "react";
import type { AuthSession } from "../../service";
import { updateProfile } from "../../service";
import type { Profile, ProfileEditorModel } from "../conversations";
import { copyText, pageCopyDeps, type CopyDeps } from "./copyText";

/** How long the copied mark of the account number stays. */
export const copiedMarkMs = 1_600;

export interface ProfileEditorDeps {
  /** Saves the profile; answers the profile as the service stored it. */
  update: (displayName: string, avatarId: number) => Promise<Profile>;
  copy: () => CopyDeps;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export const pageProfileDeps: ProfileEditorDeps = {
  update: updateProfile,
  copy: pageCopyDeps,
  setTimeout: (run, ms) => window.setTimeout(run, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

/**
 * The signed-in user's profile as the settings panel edits it. `pushed` is
 * the newest profile the service announced for this account (a change made
 * on another device): it becomes the saved profile, as does the user record of
 * a refreshed session, and the fields follow it unless the user is editing
 * them, so a later avatar save does not send an outdated nickname back.
 */
export function useProfileEditor(
  auth: AuthSession,
  onSaved: () => void,
  pushed: Profile | null = null,
  deps: ProfileEditorDeps = pageProfileDeps,
): ProfileEditorModel {
  const [profile, setProfile] = useState<Profile>(() => ({
    displayName: auth.user.displayName,
    avatarId: auth.user.avatarId,
  }));
  const [profileName, setProfileName] = useState(auth.user.displayName);
  const [profileAvatar, setProfileAvatar] = useState(auth.user.avatarId);
  const [copiedNumber, setCopiedNumber] = useState(false);
  const latest = useRef({ profile, profileName, profileAvatar, onSaved, deps });
  latest.current = { profile, profileName, profileAvatar, onSaved, deps };
  const copiedTimer = useRef<unknown>(null);

  // A newer profile from elsewhere: a push for this account, or a refreshed session's user record.
  const adopt = useCallback((next: Profile) => {
    const { profile: saved, profileName: name, profileAvatar: avatar } = latest.current;
    if (saved.displayName === next.displayName && saved.avatarId === next.avatarId) return;
    if (name === saved.displayName) setProfileName(next.displayName);
    if (avatar === saved.avatarId) setProfileAvatar(next.avatarId);
    const adopted = { displayName: next.displayName, avatarId: next.avatarId };
    latest.current.profile = adopted;
    setProfile(adopted);
  }, []);

  useEffect(() => {
    if (pushed) adopt(pushed);
  }, [pushed, adopt]);

  const sessionName = auth.user.displayName;
  const sessionAvatar = auth.user.avatarId;
  const firstSession = useRef(true);
  useEffect(() => {
    if (firstSession.current) {
      firstSession.current = false;
      return;
    }
    adopt({ displayName: sessionName, avatarId: sessionAvatar });
  }, [sessionName, sessionAvatar, adopt]);

  useEffect(
    () => () => {
      if (copiedTimer.current !== null) latest.current.deps.clearTimeout(copiedTimer.current);
    },
    [],
  );

  const saveProfile = useCallback(async () => {
    const name = latest.current.profileName.trim();
    if (name === "") return;
    const saved = await latest.current.deps.update(name, latest.current.profileAvatar);
    setProfile({ displayName: saved.displayName, avatarId: saved.avatarId });
    latest.current.onSaved();
  }, []);

  const saveAvatar = useCallback(async (avatarId: number) => {
    const saved = await latest.current.deps.update(latest.current.profile.displayName, avatarId);
    setProfile({ displayName: saved.displayName, avatarId: saved.avatarId });
    setProfileAvatar(saved.avatarId);
  }, []);

  const number = auth.user.accountNumber;
  const copyAccountNumber = useCallback(async () => {
    const { deps: current } = latest.current;
    if (copiedTimer.current !== null) current.clearTimeout(copiedTimer.current);
    copiedTimer.current = null;
    if (!number) {
      setCopiedNumber(false);
      return;
    }
    try {
      await copyText(number, current.copy());
    } catch {
      setCopiedNumber(false);
      return;
    }
    setCopiedNumber(true);
    copiedTimer.current = current.setTimeout(() => {
      copiedTimer.current = null;
      setCopiedNumber(false);
    }, copiedMarkMs);
  }, [number]);

  return {
    profile,
    profileName,
    setProfileName,
    profileAvatar,
    setProfileAvatar,
    copiedNumber,
    saveProfile,
    saveAvatar,
    copyAccountNumber,
  };
}
