// The process plugin's script interface.
import { invoke } from "../ipc";

export async function exit(code = 0): Promise<void> {
  await invoke("plugin:process|exit", { code });
}
