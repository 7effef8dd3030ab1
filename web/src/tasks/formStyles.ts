// Class lists shared by the board's forms, cards and editor. The field and
// the buttons are the shared ones of the forms' idiom (`ui/TextField`,
// `ui/FormSubmit`), by the names the board gives them.

export { compactField as fieldClass, smallAccentButton as accentButton, smallPlainButton as plainButton } from "../ui/styles";

export const iconButton = "rounded p-1 text-text-secondary hover:bg-black/5 hover:text-text-primary";

/**
 * The grey pill of a task count. The number is in the primary colour: no
 * grey that still shows as a pill leaves secondary text 4.5:1 on a column.
 */
export const countPill = "rounded-full bg-black/5 px-1.5 text-[0.625rem] font-normal text-text-primary";

export const panelClass = "rounded-lg border border-border bg-surface-raised p-3";
