// Class lists shared by the board's forms, cards and editor.

export const fieldClass =
  "w-full rounded-md border border-border bg-surface-raised px-3 py-1.5 text-sm text-text-primary outline-none focus:border-accent";

export const accentButton =
  "inline-flex items-center gap-1 rounded-md bg-accent px-3 py-1.5 text-xs font-medium text-white hover:bg-accent-hover disabled:opacity-50";

export const plainButton = "rounded-md px-3 py-1.5 text-xs font-medium text-text-secondary hover:bg-black/5";

export const iconButton = "rounded p-1 text-text-secondary hover:bg-black/5 hover:text-text-primary";

/**
 * The grey pill of a task count. The number is in the primary colour: no
 * grey that still shows as a pill leaves secondary text 4.5:1 on a column.
 */
export const countPill = "rounded-full bg-black/5 px-1.5 text-[0.625rem] font-normal text-text-primary";

export const panelClass = "rounded-lg border border-border bg-surface-raised p-3";
