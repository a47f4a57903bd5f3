import { useSyncExternalStore } from "react";
import { Moon, Sun } from "lucide-react";
import { Button, IconButton } from "./controls";
import { ThemeStore, type Theme } from "./theme";

export function useTheme(): Theme {
  return useSyncExternalStore(
    (listener) => ThemeStore.subscribeTheme(listener),
    () => ThemeStore.currentTheme(),
  );
}

export interface ThemeToggleProps {
  variant?: "icon" | "switch";
  className?: string;
}

export function ThemeToggle({ variant = "icon", className }: ThemeToggleProps) {
  const theme = useTheme();
  const dark = theme === "dark";
  const toggle = () => ThemeStore.toggleTheme();
  if (variant === "switch") {
    return (
      <Button
        variant="ghost"
        role="switch"
        aria-label="深色主题"
        aria-checked={dark}
        className={["theme-toggle", "theme-toggle-switch", className].filter(Boolean).join(" ")}
        onClick={toggle}
      >
        <span className="theme-toggle-thumb" aria-hidden="true">
          {dark ? <Moon size={14} /> : <Sun size={14} />}
        </span>
      </Button>
    );
  }
  const label = dark ? "切换到浅色主题" : "切换到深色主题";
  return (
    <IconButton aria-label={label} title={label} className={className} onClick={toggle}>
      {dark ? <Sun size={18} aria-hidden="true" /> : <Moon size={18} aria-hidden="true" />}
    </IconButton>
  );
}
