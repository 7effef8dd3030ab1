/*
 * The user speaking into the fake microphone, for as long as the page needs:
 * until the service has heard enough of the streamed recording, not for a
 * fixed time that a busy machine may not give the recorder.
 */
import { expect } from "vitest";
import { STREAMED_PIECE_MS, TOO_SHORT_MS, TOO_SMALL_BYTES } from "../../src/voice/recording";

/** Streamed pieces that make a recording longer than the page's shortest. */
const PIECES_LONG_ENOUGH = Math.floor(TOO_SHORT_MS / STREAMED_PIECE_MS) + 1;

/** What the voice socket has received of the recording under way. */
export interface Heard {
  pieces: number;
  bytes: number;
}

/** Waits while the recording streams to the socket until it is neither too short nor too small. */
export async function whileTheUserSpeaks(heard: () => Heard): Promise<void> {
  await expect.poll(() => heard().pieces >= PIECES_LONG_ENOUGH && heard().bytes > TOO_SMALL_BYTES).toBe(true);
}
