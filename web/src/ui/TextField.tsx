import type { InputHTMLAttributes } from "react";

type InputAttributes = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange">;

export interface TextFieldProps extends InputAttributes {
  label: string;
  value: string;
  onChange: (value: string) => void;
}

/** A captioned input; every other attribute goes to the input unchanged. */
export function TextField({ label, value, onChange, ...inputAttributes }: TextFieldProps) {
  return (
    <label className="block">
      <span className="text-xs font-medium text-text-secondary">{label}</span>
      <input
        {...inputAttributes}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        className="mt-1 w-full rounded-md border border-border bg-surface-raised px-3 py-2 text-sm text-text-primary outline-none focus:border-accent"
      />
    </label>
  );
}
