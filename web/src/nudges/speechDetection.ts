/*
 * Tells whether the user actually spoke during a nudge answer: the level of
 * the microphone measured every 40 ms while the audio context runs.
 */
import { media } from "../voice/media";

export const ANALYSER_WINDOW = 2048;
export const MEASURE_INTERVAL_MS = 40;
export const LOUD_LEVEL = 0.02;
export const LOUD_MEASUREMENTS = 3;
export const LOUD_RUN = 2;

export interface SpeechDetector {
  /** Stops measuring and gives the verdict. */
  heard(): boolean;
}

function rootMeanSquare(samples: Float32Array): number {
  let sum = 0;
  for (const sample of samples) sum += sample * sample;
  return Math.sqrt(sum / samples.length);
}

/** A detector on a microphone stream, or null when the page has no audio context. */
export function detectSpeech(stream: MediaStream): SpeechDetector | null {
  const context = media().createAudioContext();
  if (!context) return null;
  if (context.state === "suspended") void context.resume().catch(() => undefined);
  let analyser: AnalyserNode;
  try {
    analyser = context.createAnalyser();
    analyser.fftSize = ANALYSER_WINDOW;
    context.createMediaStreamSource(stream).connect(analyser);
  } catch {
    void context.close().catch(() => undefined);
    return null;
  }

  const window = new Float32Array(ANALYSER_WINDOW);
  let measurements = 0;
  let loud = 0;
  let run = 0;
  let longestRun = 0;
  const timer = setInterval(() => {
    // Readings while the context is not running say nothing: skipped.
    if (context.state !== "running") return;
    analyser.getFloatTimeDomainData(window);
    measurements += 1;
    if (rootMeanSquare(window) >= LOUD_LEVEL) {
      loud += 1;
      run += 1;
      longestRun = Math.max(longestRun, run);
    } else {
      run = 0;
    }
  }, MEASURE_INTERVAL_MS);

  return {
    heard() {
      clearInterval(timer);
      void context.close().catch(() => undefined);
      // Nothing measured (the context never ran): give the benefit of the doubt.
      return measurements === 0 || (loud >= LOUD_MEASUREMENTS && longestRun >= LOUD_RUN);
    },
  };
}
