// Class lists shared by several screens.

/** Full-width accent button of the account screens. */
export const primaryButton =
  "block w-full rounded-md bg-accent px-4 py-2 text-center text-sm font-medium text-white hover:bg-accent-hover disabled:opacity-50";

export const textLink = "text-accent hover:text-accent-hover";

/** A link inside running text: underlined, since its colour alone barely sets it apart. */
export const inTextLink = `${textLink} underline underline-offset-2`;

export const errorText = "text-sm text-danger";

/** The compact input of the board's forms, whose placeholder stands in for a caption. */
export const compactField =
  "w-full rounded-md border border-border bg-surface-raised px-3 py-1.5 text-sm text-text-primary outline-none focus:border-accent";

/** Small accent button, the submit button of the board's forms. */
export const smallAccentButton =
  "inline-flex items-center gap-1 rounded-md bg-accent px-3 py-1.5 text-xs font-medium text-white hover:bg-accent-hover disabled:opacity-50";

/**
 * Small button without a fill, such as Cancel beside a small accent button.
 * Its text turns primary under the pointer: secondary text on the hover tint
 * falls under a contrast of 4.5:1.
 */
export const smallPlainButton = "rounded-md px-3 py-1.5 text-xs font-medium text-text-secondary hover:bg-black/5 hover:text-text-primary";

/** Small button with danger text and a light danger border. */
export const dangerOutlineButton =
  "rounded-md border border-danger/40 px-3 py-1.5 text-xs font-medium text-danger hover:bg-danger/5 disabled:opacity-50";

/**
 * The faint grey of chips and unpressed pills. Secondary text on it, over a
 * raised surface, keeps a contrast of 4.5:1; a 5 % tint would bring it under.
 */
export const faintGrey = "bg-black/[0.03] text-text-secondary";
