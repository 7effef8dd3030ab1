// Chromium's flags on this machine kind (root, no network), for the page
// tests and the benchmarks: without the background-networking ones Chromium
// floods the closed network with refused connections.
export const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
