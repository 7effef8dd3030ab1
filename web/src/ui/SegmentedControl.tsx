import { faintGrey } from "./styles";

export interface SegmentedOption<T extends string> {
  value: T;
  label: string;
}

/**
 * A wrapping row of small pill buttons, one per option; the selected one is
 * pressed. A click reports its value, also when it is selected already.
 */
export function SegmentedControl<T extends string>({
  options,
  selected,
  onChange,
}: {
  options: ReadonlyArray<SegmentedOption<T>>;
  selected: T;
  onChange: (value: T) => void;
}) {
  return (
    <div className="flex flex-wrap gap-1">
      {options.map((option) => {
        const pressed = option.value === selected;
        return (
          <button
            key={option.value}
            type="button"
            aria-pressed={pressed}
            onClick={() => onChange(option.value)}
            className={`rounded-full px-2.5 py-0.5 text-xs font-medium transition-colors ${
              // Darker text on the darker hover tint keeps 4.5:1.
              pressed ? "bg-accent text-white" : `${faintGrey} hover:bg-black/10 hover:text-text-primary`
            }`}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
