import { compactField } from "./styles";

export interface SelectFieldProps<Value extends string> {
  /** The select's name for assistive technology; the chosen option shows what it holds. */
  label: string;
  value: Value;
  onChange: (value: Value) => void;
  options: readonly { value: Value; label: string }[];
  /** Classes added to the compact look. */
  className?: string;
}

/** A select in the compact look of the board's forms, beside `TextField`'s inline look. */
export function SelectField<Value extends string>({ label, value, onChange, options, className }: SelectFieldProps<Value>) {
  return (
    <select
      aria-label={label}
      value={value}
      onChange={(event) => onChange(event.target.value as Value)}
      className={className ? `${compactField} ${className}` : compactField}
    >
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
