/*
 * What the chat, voice and nudge page tests share: a microphone that
 * "speaks" a sentence made with espeak-ng and sox at test time, Chromium
 * flags that feed it to the page, a recorder of the page's sound, and a
 * signed-in page.
 */
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import type { StandInService } from "../service/server";
import { skipTour, type TestPage } from "./harness";

/** A 48 kHz mono 16-bit WAV of a spoken sentence with a little silence around it. */
export function spokenWav(sentence: string): string {
  const folder = mkdtempSync(join(tmpdir(), "corvane-voice-"));
  const voice = join(folder, "voice.wav");
  const microphone = join(folder, "microphone.wav");
  execFileSync("espeak-ng", ["-w", voice, sentence]);
  execFileSync("sox", [voice, "-r", "48000", "-c", "1", "-b", "16", microphone, "pad", "0.2", "0.2"]);
  return microphone;
}

/** Chromium with a fake microphone playing `wav` in a loop. */
export function voiceBrowserArgs(wav: string): string[] {
  return [
    "--use-fake-ui-for-media-stream",
    "--use-fake-device-for-media-stream",
    `--use-file-for-fake-audio-capture=${wav}`,
    "--autoplay-policy=user-gesture-required",
  ];
}

/** What the page did with sound, recorded by an init script. */
export interface SoundLog {
  /** PCM buffers scheduled: when (context clock), the clock at that moment, and how long each plays (s). */
  pcmStarts: Array<{ when: number; currentTime: number; duration: number; at: number }>;
  /** Audio element plays: "played" or the refusal's name. */
  elementPlays: string[];
}

function recordSound(enforceGesture: boolean) {
  const log = { pcmStarts: [], elementPlays: [] } as {
    pcmStarts: Array<{ when: number; currentTime: number; duration: number; at: number }>;
    elementPlays: string[];
  };
  (window as unknown as { __sound: typeof log }).__sound = log;
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function recordedStart(this: AudioBufferSourceNode, when = 0, ...rest: number[]) {
    log.pcmStarts.push({ when, currentTime: this.context.currentTime, duration: this.buffer?.duration ?? 0, at: performance.now() });
    return start.call(this, when, ...rest);
  };
  // Playwright's navigation itself counts as a user activation, so gestures
  // are counted here: trusted presses and key presses only.
  let gestured = false;
  const noteGesture = (event: Event) => {
    if (event.isTrusted) gestured = true;
  };
  window.addEventListener("pointerdown", noteGesture, true);
  window.addEventListener("keydown", noteGesture, true);
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function recordedPlay(this: HTMLMediaElement) {
    // The refusal of a browser that lets a page play only after the user's first gesture.
    const result =
      enforceGesture && !gestured
        ? Promise.reject(new DOMException("play() can only be initiated by a user gesture.", "NotAllowedError"))
        : play.call(this);
    result.then(
      () => log.elementPlays.push("played"),
      (failure: DOMException) => log.elementPlays.push(failure.name),
    );
    return result;
  };
}

/**
 * Records the page's sound. Headless Chromium here lets every page play, so
 * with `enforceGesture` the recorder also refuses to play until the user's
 * first click or key press, as a browser that requires a gesture does.
 */
export async function recordPageSound(page: Page, enforceGesture = false): Promise<() => Promise<SoundLog>> {
  await page.addInitScript(recordSound, enforceGesture);
  return () => page.evaluate(() => (window as unknown as { __sound: SoundLog }).__sound);
}

let accounts = 0;

/** A verified account with its monitoring decision made, through the service's own API. */
export async function makeAccount(service: StandInService) {
  const email = `voice${++accounts}-${Date.now()}@example.com`;
  const password = "Pa55word!";
  const signup = await fetch(`${service.url}/auth/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password }),
  });
  const { access_token: token, refresh_token: refreshToken } = (await signup.json()) as {
    access_token: string;
    refresh_token: string;
  };
  const stored = service.store.findByEmail(email)!;
  stored.is_verified = true;
  const api = async (method: string, path: string, body?: unknown) => {
    const response = await fetch(`${service.url}${path}`, {
      method,
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return response.status === 204 ? null : response.json();
  };
  await api("PUT", "/consent", { granted: false });
  return { id: stored.id, email, password, refreshToken, api };
}

/** Opens the chat with a session stored by an earlier run: no click, so no user gesture yet. */
export async function openSignedIn(testPage: TestPage, { id, refreshToken }: { id: string; refreshToken: string }) {
  await skipTour(testPage.page, id);
  await testPage.page.addInitScript((token) => localStorage.setItem("tallowin.refreshToken", token), refreshToken);
  await testPage.page.goto("/");
  await testPage.page.getByRole("button", { name: "Tap to talk" }).waitFor();
}

/** Signs in through the page and waits for the chat. */
export async function signIn(testPage: TestPage, account: { id: string; email: string; password: string }) {
  await skipTour(testPage.page, account.id);
  const { page } = testPage;
  await page.goto("/login");
  await page.getByLabel("Email").fill(account.email);
  await page.getByLabel("Password").fill(account.password);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.waitForURL((url) => url.pathname === "/");
  await page.getByRole("button", { name: "Tap to talk" }).waitFor();
}
