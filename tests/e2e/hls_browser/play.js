// Plays an HLS page in headless Chromium and checks that the video runs:
//
//   node play.js CHROMIUM URL SCREENSHOT.png SECONDS
//
// Waits (up to 90 s) until the video's currentTime is past SECONDS and has
// moved on by at least 3 s since it first played, then takes a screenshot
// of the video and checks it shows a picture: the luminance of its pixels
// varies (a black or flat frame does not). Prints the program date time
// hls.js reports for the fragment playing then, when the playlist has one.
// Exit 0 passed, 1 failed.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const puppeteer = require("puppeteer-core");

async function main() {
  const [chromium, url, screenshot, secondsText] = process.argv.slice(2);
  const seconds = Number(secondsText);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tsrec-chromium-"));
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
    `--user-data-dir=${profile}`,
  ];
  // Chromium's sandbox refuses to start as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir: profile });
  try {
    const page = await browser.newPage();
    page.on("console", (m) => console.log(`page: ${m.text()}`));
    await page.setViewport({ width: 640, height: 360 });
    await page.goto(url, { waitUntil: "load" });
    let started = null;
    const deadline = Date.now() + 90000;
    for (;;) {
      const state = await page.evaluate(() => {
        const v = document.getElementById("video");
        return {
          time: v.currentTime, errors: window.hlsErrors, ready: v.readyState, dateTime: window.hlsProgramDateTime,
        };
      });
      if (started === null && state.time > 0) started = state.time;
      if (started !== null && state.time > seconds && state.time >= started + 3) {
        console.log(`currentTime ${state.time.toFixed(2)} s (first seen playing at ${started.toFixed(2)} s)`);
        if (typeof state.dateTime === "number")
          console.log(`program date time of the fragment playing: ${new Date(state.dateTime).toISOString()}`);
        break;
      }
      if (state.errors.some((e) => e.includes("fatal"))) throw new Error(`hls.js failed: ${state.errors.join("; ")}`);
      if (Date.now() > deadline)
        throw new Error(`the video did not play past ${seconds} s: currentTime ${state.time}, readyState ` +
                        `${state.ready}, hls.js errors: ${state.errors.join("; ") || "none"}`);
      await new Promise((r) => setTimeout(r, 200));
    }
    const video = await page.$("#video");
    const png = await video.screenshot({ encoding: "base64" });
    fs.writeFileSync(screenshot, Buffer.from(png, "base64"));
    // The screenshot read back through an image: the spread of its luminance.
    const spread = await page.evaluate(async (data) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const pixels = context.getImageData(0, 0, image.width, image.height).data;
      let sum = 0, squares = 0;
      const n = pixels.length / 4;
      for (let i = 0; i < pixels.length; i += 4) {
        const y = 0.299 * pixels[i] + 0.587 * pixels[i + 1] + 0.114 * pixels[i + 2];
        sum += y;
        squares += y * y;
      }
      const mean = sum / n;
      return { mean, deviation: Math.sqrt(Math.max(0, squares / n - mean * mean)) };
    }, png);
    console.log(`screenshot: mean luminance ${spread.mean.toFixed(1)}, deviation ${spread.deviation.toFixed(1)}`);
    if (spread.deviation < 10) throw new Error(`the screenshot shows no picture (deviation ${spread.deviation})`);
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(`play.js: ${error.message}`);
    process.exit(1);
  });
