// Class lists of the profile page's small buttons.
export const accentButton = "shrink-0 rounded-md bg-accent px-3 py-1.5 text-xs font-medium text-white hover:bg-accent-hover disabled:opacity-50";
export const outlineButton =
  "shrink-0 rounded-md border border-border px-3 py-1.5 text-xs font-medium text-text-primary hover:bg-black/5 disabled:opacity-50";
export const linkButton = "text-accent hover:text-accent-hover";
