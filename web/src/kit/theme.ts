/**
 * The colour theme of the page, shared by every window of the same origin
 * through local storage: a change in one window reaches the others through
 * storage events.
 */
export type Theme = "light" | "dark";

export const themeStorageKey = "vemora-theme";

type Listener = (theme: Theme) => void;

export function defaultTheme(): Theme {
  return document.documentElement.getAttribute("data-default-theme") === "dark" ? "dark" : "light";
}

/** The stored theme, or the page's default for a missing or unknown value or a storage error. */
export function readStoredTheme(): Theme {
  try {
    const value = window.localStorage.getItem(themeStorageKey);
    if (value === "light" || value === "dark") return value;
  } catch {
    // Storage refused: fall back to the default.
  }
  return defaultTheme();
}

export function writeStoredTheme(theme: Theme): void {
  try {
    window.localStorage.setItem(themeStorageKey, theme);
  } catch {
    // A refused write only loses the persistence; the theme still applies.
  }
}

class ThemeStoreImpl {
  private theme: Theme = "dark";
  private readonly listeners = new Set<Listener>();
  private started = false;

  /** Reads the stored theme, applies it and starts following other windows. */
  start(): void {
    this.applyTheme(readStoredTheme());
    if (this.started) return;
    this.started = true;
    window.addEventListener("storage", this.onStorage);
  }

  /** Stops following other windows (tests use it between cases). */
  stop(): void {
    if (!this.started) return;
    this.started = false;
    window.removeEventListener("storage", this.onStorage);
  }

  currentTheme(): Theme {
    return this.theme;
  }

  applyTheme(theme: Theme): void {
    this.theme = theme;
    document.documentElement.setAttribute("data-theme", theme);
    for (const listener of [...this.listeners]) listener(theme);
  }

  subscribeTheme(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Switches to the other theme, stores it and applies it. */
  toggleTheme(): void {
    const next: Theme = this.theme === "dark" ? "light" : "dark";
    writeStoredTheme(next);
    this.applyTheme(next);
  }

  private readonly onStorage = (event: StorageEvent) => {
    // key null: the other window cleared the whole storage.
    if (event.key !== null && event.key !== themeStorageKey) return;
    this.applyTheme(readStoredTheme());
  };
}

export const ThemeStore = new ThemeStoreImpl();
export type ThemeStoreType = ThemeStoreImpl;

export const currentTheme = () => ThemeStore.currentTheme();
export const applyTheme = (theme: Theme) => ThemeStore.applyTheme(theme);
export const subscribeTheme = (listener: Listener) => ThemeStore.subscribeTheme(listener);
