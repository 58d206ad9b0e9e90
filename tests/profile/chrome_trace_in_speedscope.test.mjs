// The clock's Chrome trace read by a real reader of the format: speedscope's own importer, in
// Debian's chromium driven by playwright-core, loading the file as `speedscope FILE` does
// (the page opened with the file handed to it by a script). What it read comes back through
// its Export button, in its own format: a profile per track, each call a frame opened and closed.
//
//   node --test chrome_trace_in_speedscope.test.mjs   (settings in the environment, read by `setting`)
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { CHROMIUM_FLAGS, findChromium, setting } from '../support/chromium.mjs';

const { chromium } = createRequire(`${setting('PENDRAVINE_NODE_MODULES')}/`)('playwright-core');
const SPEEDSCOPE = path.join(setting('PROFILE_READERS_NODE_MODULES'), 'speedscope/dist/release/index.html');
const WORK = setting('PENDRAVINE_WORK_DIR');
const TRACE = path.join(WORK, 'clock.json');
const CYCLES_PER_US = 16;
const RUN_CYCLES = 32000001;  // --until 2s, to the end of the block that reaches it

let browser;
const messages = [];  // what speedscope says on the console
let exported;

async function readInSpeedscope() {
  const page = await browser.newPage();
  page.on('console', (message) => messages.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (error) => messages.push({ type: 'error', text: error.message }));
  const loader = path.join(WORK, 'load.js');
  const base64 = readFileSync(TRACE).toString('base64');
  writeFileSync(loader, `speedscope.loadFileFromBase64(${JSON.stringify('clock.json')}, ${JSON.stringify(base64)})`);
  await page.goto(`file://${SPEEDSCOPE}#localProfilePath=${loader}`);
  await page.getByText('thread mode (tid 0)').first().waitFor();
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByText('Export').click()]);
  const file = path.join(WORK, 'exported.speedscope.json');
  await download.saveAs(file);
  return JSON.parse(readFileSync(file, 'utf8'));
}

before(async () => {
  rmSync(WORK, { recursive: true, force: true });
  mkdirSync(WORK, { recursive: true });
  execFileSync(setting('PENDRAVINE_SIM'),
    [setting('PENDRAVINE_IMAGE'), '--until', '2s', '--output', '/dev/null', '--profile', TRACE]);
  browser = await chromium.launch({ executablePath: findChromium(), args: CHROMIUM_FLAGS });
  exported = await readInSpeedscope();
});

after(async () => {
  await browser?.close();
});

// speedscope keeps a slice's args in its frame's name: `UARTCharPut {"cycles":7}`.
function parseFrame(name) {
  const match = name.match(/^(.*) (\{.*\})$/);
  return match ? { name: match[1], cycles: JSON.parse(match[2]).cycles } : { name, cycles: undefined };
}

// A profile's frames as speedscope nested them: name, cycles, open and close times, depth, parent.
function calls(profile) {
  const frames = exported.shared.frames;
  const open = [];
  const out = [];
  for (const event of profile.events) {
    if (event.type === 'O') {
      const call = { ...parseFrame(frames[event.frame].name), at: event.at, depth: open.length, parent: open.at(-1) };
      open.push(call);
      out.push(call);
    } else {
      const call = open.pop();
      assert.equal(parseFrame(frames[event.frame].name).name, call?.name, `a close at ${event.at} does not match its open`);
      call.end = event.at;
    }
  }
  assert.equal(open.length, 0, 'frames left open at the end');
  return out;
}

function profileOf(track) {
  const named = new RegExp(`^processor \\(pid 1\\), ${track} \\(tid \\d+\\)$`);
  const profile = exported.profiles.find((p) => named.test(p.name));
  assert.ok(profile, `no profile for ${track}: ${exported.profiles.map((p) => p.name).join('; ')}`);
  return profile;
}

test('speedscope imports the file as trace events, without a complaint', () => {
  assert.ok(messages.some((m) => m.text === 'Importing as Trace Event Format profile'), JSON.stringify(messages));
  // The GPU driver's own remarks aside, a warning is the importer's: a slice not nested in its track.
  const complaints = messages.filter((m) => ['warning', 'error'].includes(m.type) && !m.text.includes('GL Driver'));
  assert.deepEqual(complaints, []);
});

test('a profile per track: thread mode, each handler and its latency, the masked stretches', () => {
  const tracks = ['thread mode', 'Timer0IntHandler', 'Timer1IntHandler', 'Timer0IntHandler latency',
    'Timer1IntHandler latency', 'interrupts masked'];
  for (const track of tracks) assert.equal(profileOf(track).unit, 'microseconds', track);
  assert.equal(exported.profiles.length, tracks.length);
});

test('thread mode lasts the run, and every frame as long as its cycles', () => {
  const thread = profileOf('thread mode');
  assert.equal(thread.endValue - thread.startValue, RUN_CYCLES / CYCLES_PER_US);
  for (const profile of exported.profiles) {
    for (const call of calls(profile)) {
      assert.equal((call.end - call.at) * CYCLES_PER_US, call.cycles, `${profile.name}: ${call.name} at ${call.at}`);
    }
  }
  const roots = calls(thread).filter((call) => call.depth === 0).map((call) => call.name);
  assert.deepEqual(roots, ['ResetISR', 'RuntimeStartup']);
});

test('each tick is an exception frame around Timer1IntHandler, whose prints reach the ROM', () => {
  const handler = calls(profileOf('Timer1IntHandler'));
  const ticks = handler.filter((call) => call.depth === 0);
  assert.equal(ticks.length, 3, 'ticks at 0.5, 1 and 1.5 s');
  for (const tick of ticks) {
    assert.equal(tick.name, '[Timer1IntHandler exception]');
    const inside = handler.filter((call) => call.parent === tick);
    assert.deepEqual(inside.map((call) => call.name), ['Timer1IntHandler']);
    const below = (call) => call.parent && (call.parent === inside[0] || below(call.parent));
    assert.ok(handler.some((call) => call.name === 'UARTCharPut' && below(call)), 'no UARTCharPut under the handler');
  }
  const latencies = calls(profileOf('Timer1IntHandler latency'));
  assert.equal(latencies.length, ticks.length);
  for (const latency of latencies) {
    assert.equal(latency.name, 'latency');
    assert.ok(latency.cycles >= 12, `a latency of ${latency.cycles} cycles, less than the entry's stacking`);
  }
});
