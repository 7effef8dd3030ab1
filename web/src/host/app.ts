// The framework's app module: part of the main script, since the header asks
// for the version on every start.
import { invoke } from "./ipc";

export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}
