import type { InputHTMLAttributes, Ref } from "react";
import { compactField } from "./styles";

type InputAttributes = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange">;

export interface TextFieldProps extends InputAttributes {
  label: string;
  value: string;
  onChange: (value: string) => void;
  /**
   * "captioned" (the account screens) shows the label above the input;
   * "inline" (the board's forms) gives it to assistive technology only, on a
   * compact input whose placeholder stands in for the caption.
   */
  look?: "captioned" | "inline";
  inputRef?: Ref<HTMLInputElement>;
  /** Classes added to the inline look's input. */
  className?: string;
}

/** A labelled input; every other attribute goes to the input unchanged. */
export function TextField({ label, value, onChange, look = "captioned", inputRef, className, ...inputAttributes }: TextFieldProps) {
  if (look === "inline") {
    return (
      <input
        {...inputAttributes}
        ref={inputRef}
        aria-label={label}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        className={className ? `${compactField} ${className}` : compactField}
      />
    );
  }
  return (
    <label className="block">
      <span className="text-xs font-medium text-text-secondary">{label}</span>
      <input
        {...inputAttributes}
        ref={inputRef}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        className="mt-1 w-full rounded-md border border-border bg-surface-raised px-3 py-2 text-sm text-text-primary outline-none focus:border-accent"
      />
    </label>
  );
}
