/*
 * How soon the spoken reply starts: from the moment the page receives the
 * first audio frame of a reply to the moment its first PCM buffer is
 * scheduled to sound (plus the audio output's own latency). Runs Debian's
 * chromium with a fake microphone against the stand-in service's voice
 * socket, through the page's real talk button. On demand:
 *
 *   cd web && npm run build && npx tsx ../bench/voice_playback.mts [turns]
 *
 * Prints one line per turn and the median and worst figure; exits 1 when the
 * worst exceeds 100 ms.
 */
import { startSuite } from "../web/tests/pages/harness";
import { makeAccount, recordPageSound, signIn, spokenWav, voiceBrowserArgs } from "../web/tests/pages/voiceSupport";

const TURNS = Number(process.argv[2] ?? 10);
const LIMIT_MS = 100;

/** Notes when each binary frame reaches the page, before the page's own handler runs. */
function recordAudioFrames() {
  const frames: number[] = [];
  (window as unknown as { __audioFrames: number[] }).__audioFrames = frames;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      this.addEventListener("message", (event) => {
        if (typeof event.data !== "string") frames.push(performance.now());
      });
    }
  } as typeof WebSocket;
}

async function main() {
  const suite = await startSuite({ browserArgs: voiceBrowserArgs(spokenWav("What should I work on next")) });
  try {
    await fetch(`${suite.service.url}/__test__/voice`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      // A reply paced like a real one: 100 ms chunks, 60 ms apart.
      body: JSON.stringify({ audioChunks: 5, chunkBytes: 4_800, chunkDelayMs: 60 }),
    });
    const account = await makeAccount(suite.service);
    const testPage = await suite.open({ host: {} });
    const { page } = testPage;
    await page.addInitScript(recordAudioFrames);
    const sound = await recordPageSound(page);
    await signIn(testPage, account);

    const delays: number[] = [];
    for (let turn = 0; turn < TURNS; turn++) {
      const framesBefore = await page.evaluate(() => (window as unknown as { __audioFrames: number[] }).__audioFrames.length);
      await page.getByRole("button", { name: "Tap to talk" }).click();
      await page.getByRole("button", { name: "Tap to stop" }).waitFor();
      await page.waitForTimeout(700);
      await page.getByRole("button", { name: "Tap to stop" }).click();
      await page.getByRole("button", { name: "Tap to talk" }).waitFor({ timeout: 20_000 });
      const firstFrame = await page.evaluate((index) => (window as unknown as { __audioFrames: number[] }).__audioFrames[index], framesBefore);
      const { pcmStarts } = await sound();
      const first = pcmStarts.find((start) => start.at >= firstFrame)!;
      const latency = await page.evaluate(() => {
        const context = new AudioContext();
        const seconds = (context.outputLatency || 0) + context.baseLatency;
        void context.close();
        return seconds * 1_000;
      });
      const soundsAt = first.at + (first.when - first.currentTime) * 1_000;
      const delay = soundsAt - firstFrame + latency;
      delays.push(delay);
      console.log(
        `turn ${turn + 1}: first frame to scheduled start ${(soundsAt - firstFrame).toFixed(1)} ms, ` +
          `output latency ${latency.toFixed(1)} ms, total ${delay.toFixed(1)} ms`,
      );
    }
    const sorted = [...delays].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    const worst = sorted.at(-1)!;
    console.log(
      `playback start after the first audio frame: median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms (limit ${LIMIT_MS} ms)`,
    );
    process.exitCode = worst <= LIMIT_MS ? 0 : 1;
  } finally {
    await suite.close();
  }
}

main().catch((failure: unknown) => {
  console.error(failure);
  process.exitCode = 1;
});
