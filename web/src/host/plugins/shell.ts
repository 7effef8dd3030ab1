// The shell plugin's script interface; only opening links is used.
import { invoke } from "../ipc";

/** Opens a link with the system's handler; the host checks it against its open pattern. */
export async function open(path: string): Promise<void> {
  await invoke("plugin:shell|open", { path });
}
