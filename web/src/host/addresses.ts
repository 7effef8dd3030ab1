// Addresses the screens open outside the app with `openExternal`.
export const privacyPolicyUrl = "https://corvane.app/privacy";
export const termsUrl = "https://corvane.app/terms";
export const supportEmail = "support@corvane.app";
export const downloadPageUrl = "https://corvane.app/download";
