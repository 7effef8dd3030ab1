#!/usr/bin/env node
// The staging benchmark, on demand (not part of the tests): a 50 MiB program
// file from a loopback server, staged as the program does it (into memory, a
// progress event per chunk, the minisign check), against curl fetching the same
// file in the same run. Prints medians over the runs:
//   - throughput of the transfer, and of the whole staging with the signature
//     check, each as a ratio to curl's (goal: >= 0.8), against curl keeping the
//     file (as staging keeps the bytes) and against curl throwing the bytes
//     away (its bare transfer speed, which no download that keeps its bytes
//     reaches);
//   - the peak resident memory while staging, above what the process held
//     before, as a multiple of the file size (goal: <= 2), for a server that
//     announces the length and for one that does not (the buffer then grows
//     with the body).
//
//   node bench/update_download.mjs [build folder, default build] [runs, default 7]
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 7);
const size = 50 * 1024 * 1024;
execFileSync("cmake", ["--build", build, "--target", "update_download_bench"], { stdio: "inherit" });
const bench = join(build, "src/updates/update_download_bench");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const folder = mkdtempSync(join(tmpdir(), "update-bench-"));
const file = join(folder, "program");
const bytes = randomBytes(size);
writeFileSync(file, bytes);
execFileSync("minisign", ["-G", "-W", "-p", join(folder, "key.pub"), "-s", join(folder, "key.sec")], { stdio: "ignore" });
// Signed as a release is: the trusted comment names the version the bench stages and the platform.
execFileSync("minisign", ["-S", "-s", join(folder, "key.sec"), "-m", file, "-t", "corvane 9.9.9 linux-x86_64"], {
  stdio: "ignore",
});
const publicKey = readFileSync(join(folder, "key.pub")).toString("base64");
const signature = readFileSync(`${file}.minisig`).toString("base64");

const server = createServer((request, response) => {
  if (request.url.endsWith("?warm-up")) return response.end("ok");
  // Without a length the body goes in chunked encoding.
  const announced = request.url.endsWith("?no-length") ? {} : { "content-length": bytes.length };
  response.writeHead(200, { "content-type": "application/octet-stream", ...announced });
  response.end(bytes);
});
await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
const url = `http://127.0.0.1:${server.address().port}/program`;

// The children run while this process serves: run them asynchronously.
const { execFile } = await import("node:child_process");
const run = (command, args) =>
  new Promise((done, fail) => execFile(command, args, { maxBuffer: 1 << 20 }, (error, stdout) => (error ? fail(error) : done(stdout))));

const curlSeconds = [];
const curlKeptSeconds = [];
const kept = join(folder, "kept");
const transferSeconds = [];
const stagingSeconds = [];
const peakMultiples = [];
const unannouncedPeakMultiples = [];
for (let i = 0; i < runs; i++) {
  curlSeconds.push(Number(await run("curl", ["-s", "-o", "/dev/null", "-w", "%{time_total}", url])));
  curlKeptSeconds.push(Number(await run("curl", ["-s", "-o", kept, "-w", "%{time_total}", url])));
  rmSync(kept, { force: true });
  const result = JSON.parse(await run(bench, [url, publicKey, signature]));
  if (result.bytes !== size) throw new Error(`staged ${result.bytes} bytes`);
  transferSeconds.push(result.transfer_seconds);
  stagingSeconds.push(result.staging_seconds);
  peakMultiples.push(((result.peak_kb - result.baseline_kb) * 1024) / size);
  const unannounced = JSON.parse(await run(bench, [`${url}?no-length`, publicKey, signature]));
  if (unannounced.bytes !== size) throw new Error(`staged ${unannounced.bytes} bytes without a length`);
  unannouncedPeakMultiples.push(((unannounced.peak_kb - unannounced.baseline_kb) * 1024) / size);
}
server.close();
rmSync(folder, { recursive: true, force: true });

const mb = size / 1e6;
const curl = median(curlSeconds);
const curlKept = median(curlKeptSeconds);
const transfer = median(transferSeconds);
const staging = median(stagingSeconds);
console.log(`50 MiB over loopback, medians of ${runs} runs`);
console.log(`curl keeping the file:  ${(mb / curlKept).toFixed(0)} MB/s (${(curlKept * 1000).toFixed(1)} ms)`);
console.log(`curl into /dev/null:    ${(mb / curl).toFixed(0)} MB/s (${(curl * 1000).toFixed(1)} ms)`);
console.log(
  `staging transfer:       ${(mb / transfer).toFixed(0)} MB/s (${(transfer * 1000).toFixed(1)} ms), ratio ${(curlKept / transfer).toFixed(2)} to curl keeping the file (goal >= 0.8), ${(curl / transfer).toFixed(2)} to /dev/null`,
);
console.log(
  `staging + verify:       ${(mb / staging).toFixed(0)} MB/s (${(staging * 1000).toFixed(1)} ms), ratio ${(curlKept / staging).toFixed(2)} to curl keeping the file, ${(curl / staging).toFixed(2)} to /dev/null`,
);
console.log(
  `peak memory while staging: ${median(peakMultiples).toFixed(2)} x the file size with its length announced, ${median(unannouncedPeakMultiples).toFixed(2)} x without (goal <= 2)`,
);
