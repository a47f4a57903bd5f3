import {
  forwardRef,
  useId,
  type AriaAttributes,
  type ButtonHTMLAttributes,
  type HTMLAttributes,
  type InputHTMLAttributes,
  type ReactNode,
  type TextareaHTMLAttributes,
} from "react";
import { Check, CircleAlert, Search, X, type LucideIcon } from "lucide-react";
import { FieldContext, useFieldContext, useFormDisabled } from "./contexts";

function cx(...parts: Array<string | false | null | undefined>): string {
  return parts.filter(Boolean).join(" ");
}

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger" | "selection";
export type ButtonSize = "default" | "small";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  loading?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "primary", size = "default", loading = false, disabled, className, type, children, ...rest },
  ref,
) {
  const formDisabled = useFormDisabled();
  return (
    <button
      ref={ref}
      type={type ?? "button"}
      className={cx("ui-button", `ui-button-${variant}`, `ui-button-${size}`, className)}
      disabled={Boolean(disabled) || loading || formDisabled}
      aria-busy={loading || undefined}
      {...rest}
    >
      {children}
    </button>
  );
});

export interface IconButtonProps extends ButtonProps {
  shape?: "rounded" | "circle";
  "aria-label": string;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { shape = "rounded", variant = "ghost", className, ...rest },
  ref,
) {
  return (
    <Button
      ref={ref}
      variant={variant}
      className={cx("ui-icon-button", `ui-icon-button-${shape}`, className)}
      {...rest}
    />
  );
});

/**
 * What a text control takes from the field around it: its id, description and
 * invalid mark (unless given), the form's disabled state and the initial-focus mark.
 */
function useFieldBinding(
  id: string | undefined,
  disabled: boolean | undefined,
  autoFocus: boolean | undefined,
  given: Pick<AriaAttributes, "aria-describedby" | "aria-invalid">,
) {
  const field = useFieldContext();
  const formDisabled = useFormDisabled();
  return {
    id: id ?? field?.id,
    "aria-describedby": given["aria-describedby"] ?? field?.descriptionId,
    "aria-invalid": given["aria-invalid"] ?? (field?.invalid || undefined),
    disabled: Boolean(disabled) || formDisabled,
    autoFocus,
    "data-initial-focus": autoFocus ? "true" : undefined,
  };
}

export const TextInput = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function TextInput(
  { className, disabled, autoFocus, id, ...rest },
  ref,
) {
  const bound = useFieldBinding(id, disabled, autoFocus, rest);
  return <input ref={ref} {...bound} className={cx("ui-input", className)} {...rest} />;
});

export interface TextAreaProps extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  variant?: "default" | "composer";
}

export const TextArea = forwardRef<HTMLTextAreaElement, TextAreaProps>(function TextArea(
  { className, disabled, autoFocus, id, variant = "default", ...rest },
  ref,
) {
  const bound = useFieldBinding(id, disabled, autoFocus, rest);
  return (
    <textarea
      ref={ref}
      {...bound}
      className={cx("ui-input", "ui-textarea", `ui-textarea-${variant}`, className)}
      {...rest}
    />
  );
});

export function SearchFrame({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cx("ui-search", className)} {...rest} />;
}

export interface FieldProps {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  className?: string;
  children: ReactNode;
}

export function Field({ label, hint, error, className, children }: FieldProps) {
  const id = useId();
  const hasError = error !== undefined && error !== null && error !== false && error !== "";
  const hasHint = hint !== undefined && hint !== null && hint !== false && hint !== "";
  const descriptionId = hasError || hasHint ? `${id}-help` : undefined;
  return (
    <FieldContext.Provider value={{ id, descriptionId, invalid: hasError }}>
      <div className={cx("ui-field", className)}>
        <label htmlFor={id}>{label}</label>
        {children}
        {hasError ? (
          <small id={descriptionId} className="ui-error" role="alert">
            {error}
          </small>
        ) : hasHint ? (
          <small id={descriptionId}>{hint}</small>
        ) : null}
      </div>
    </FieldContext.Provider>
  );
}

export interface SearchBoxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange"> {
  value: string;
  onValueChange: (value: string) => void;
  frameClassName?: string;
}

export function SearchBox({ value, onValueChange, frameClassName, disabled, ...rest }: SearchBoxProps) {
  return (
    <SearchFrame className={frameClassName}>
      <Search size={17} aria-hidden="true" />
      <TextInput
        type="search"
        value={value}
        disabled={disabled}
        onChange={(event) => onValueChange(event.target.value)}
        {...rest}
      />
      {value !== "" ? (
        <IconButton aria-label="清除搜索" title="清除搜索" disabled={disabled} onClick={() => onValueChange("")}>
          <X size={16} aria-hidden="true" />
        </IconButton>
      ) : null}
    </SearchFrame>
  );
}

export interface SelectionOptionProps extends Omit<ButtonProps, "title"> {
  selected: boolean;
  picture?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  status?: ReactNode;
}

export function SelectionOption({
  selected,
  picture,
  title,
  description,
  status,
  className,
  ...rest
}: SelectionOptionProps) {
  return (
    <Button variant="selection" className={cx("ui-selection-option", className)} aria-pressed={selected} {...rest}>
      {picture}
      <span className="ui-selection-option-text">
        <strong>{title}</strong>
        {description !== undefined ? <small>{description}</small> : null}
      </span>
      {status !== undefined ? <span className="ui-selection-option-status">{status}</span> : null}
      <span className="ui-selection-check" aria-hidden="true">
        {selected ? <Check size={16} /> : null}
      </span>
    </Button>
  );
}

export interface ChipProps {
  label: string;
  picture?: ReactNode;
  onRemove?: () => void;
  className?: string;
}

export function Chip({ label, picture, onRemove, className }: ChipProps) {
  if (onRemove) {
    return (
      <Button
        variant="selection"
        className={cx("ui-selection-chip", className)}
        aria-label={`移除 ${label}`}
        title={`移除 ${label}`}
        onClick={onRemove}
      >
        {picture}
        <span>{label}</span>
        <X size={14} aria-hidden="true" />
      </Button>
    );
  }
  return (
    <span className={cx("ui-selection-chip", className)} title={label}>
      {picture}
      <span>{label}</span>
    </span>
  );
}

export function SelectionSummary({ count, children }: { count: number; children?: ReactNode }) {
  return (
    <div className="ui-selection-summary">
      <div className="ui-selection-summary-head">
        <h3>已选择成员</h3>
        <span>{count}</span>
      </div>
      <div className="ui-selection-summary-chips">{children}</div>
    </div>
  );
}

export interface EmptyStateProps {
  icon?: LucideIcon;
  title: ReactNode;
  description?: ReactNode;
  className?: string;
}

export function EmptyState({ icon: Icon = Search, title, description, className }: EmptyStateProps) {
  return (
    <div className={cx("ui-empty-state", className)} role="status">
      <Icon size={22} aria-hidden="true" />
      <strong>{title}</strong>
      {description !== undefined ? <p>{description}</p> : null}
    </div>
  );
}

export type NoticeTone = "info" | "warning" | "danger";

export interface NoticeProps extends HTMLAttributes<HTMLDivElement> {
  tone?: NoticeTone;
}

export function Notice({ tone = "info", className, children, ...rest }: NoticeProps) {
  return (
    <div
      className={cx("ui-notice", `ui-notice-${tone}`, className)}
      role={tone === "danger" ? "alert" : "status"}
      {...rest}
    >
      <CircleAlert size={16} aria-hidden="true" />
      <div className="ui-notice-text">{children}</div>
    </div>
  );
}

export interface ActionCardProps extends Omit<ButtonProps, "title"> {
  icon: ReactNode;
  title: ReactNode;
  description?: ReactNode;
}

export function ActionCard({ icon, title, description, className, ...rest }: ActionCardProps) {
  return (
    <Button variant="selection" className={cx("ui-action-card", className)} {...rest}>
      <span className="ui-action-card-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="ui-action-card-text">
        <strong>{title}</strong>
        {description !== undefined ? <small>{description}</small> : null}
      </span>
    </Button>
  );
}

export interface AvatarChoiceProps extends ButtonProps {
  picture: ReactNode;
  selected: boolean;
  current?: boolean;
  "aria-label": string;
}

export function AvatarChoice({ picture, selected, current = false, className, ...rest }: AvatarChoiceProps) {
  return (
    <Button variant="selection" className={cx("ui-avatar-choice", className)} aria-pressed={selected} {...rest}>
      {picture}
      {current ? (
        <span className="ui-avatar-choice-badge" aria-hidden="true">
          <Check size={12} />
        </span>
      ) : null}
    </Button>
  );
}

export interface AvatarEditButtonProps extends ButtonProps {
  avatar: ReactNode;
}

export function AvatarEditButton({ avatar, className, ...rest }: AvatarEditButtonProps) {
  return (
    <Button variant="selection" className={cx("ui-avatar-editor", className)} aria-label="更换群头像" {...rest}>
      {avatar}
      <span>更换头像</span>
    </Button>
  );
}

export interface ToggleRowProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  description?: ReactNode;
  disabled?: boolean;
}

export function ToggleRow({ label, checked, onChange, description, disabled }: ToggleRowProps) {
  return (
    <div className="password-lock-toggle">
      <span className="password-lock-toggle-label">
        <span>{label}</span>
        {description !== undefined ? <small>{description}</small> : null}
      </span>
      <Button
        variant="ghost"
        role="switch"
        aria-label={label}
        aria-checked={checked}
        className="theme-toggle theme-toggle-switch"
        disabled={disabled}
        onClick={() => onChange(!checked)}
      >
        <span className="theme-toggle-thumb" aria-hidden="true" />
      </Button>
    </div>
  );
}

export { cx };
