// The board page in a real browser: Debian's chromium, headless, driven by playwright-core,
// against pendravine-sim --web on the real image, with the waveform file written alongside so
// that sigrok-cli can read what the page typed off UART0's receive line.
//
//   node --test board_page.test.mjs   (settings in the environment, read by `setting`)
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';

import { CHROMIUM_FLAGS, findChromium, setting } from '../support/chromium.mjs';

const require = createRequire(`${setting('PENDRAVINE_NODE_MODULES')}/`);
const { chromium } = require('playwright-core');

const WORK = setting('PENDRAVINE_WORK_DIR');
const VCD = path.join(WORK, 'board.vcd');
const TYPED = 'pendravine';

let simulator;
let stderr = '';
let address;
let browser;
let context;
const problems = [];  // console errors and uncaught exceptions of every page

function startSimulator() {
  rmSync(WORK, { recursive: true, force: true });
  mkdirSync(WORK, { recursive: true });
  simulator = spawn(setting('PENDRAVINE_SIM'),
    [setting('PENDRAVINE_IMAGE'), '--web', '0', '--vcd', VCD, '--until', '900s', '--output', '/dev/null', '--stats'],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  simulator.stderr.setEncoding('utf8');
  return new Promise((resolve, reject) => {
    simulator.stderr.on('data', (chunk) => {
      stderr += chunk;
      const match = stderr.match(/board page on (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (match && !address) resolve((address = match[1]));
    });
    simulator.on('exit', (code) => reject(new Error(`the simulator ended (status ${code}) before serving: ${stderr}`)));
  });
}

async function openPage() {
  const page = await context.newPage();
  page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(address);
  await page.waitForFunction(() => document.getElementById('connection').textContent === 'connected');
  return page;
}

// The terminal's rows as xterm.js draws them, trailing blanks dropped.
function rows(page) {
  return page.evaluate(() => [...document.querySelectorAll('.xterm-rows > div')]
    .map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()));
}

async function counters(page) {
  const status = (await rows(page))[1] ?? '';
  const match = status.match(/^T1: (-?\d+) {2}T2: (-?\d+)$/);
  return match ? { t1: Number(match[1]), t2: Number(match[2]) } : null;
}

async function until(what, condition, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const virtualTime = async (page) => parseFloat(await page.textContent('#time'));
async function waitVirtual(page, seconds) {
  const end = (await virtualTime(page)) + seconds;
  await until(`virtual time ${end.toFixed(3)} s`, async () => (await virtualTime(page)) >= end);
}

before(async () => {
  await startSimulator();
  browser = await chromium.launch({ executablePath: findChromium(), args: CHROMIUM_FLAGS });
  context = await browser.newContext({ viewport: { width: 1180, height: 820 } });
});

after(async () => {
  await browser?.close();
  if (simulator && simulator.exitCode === null) simulator.kill('SIGTERM');
});

let page;

test('the page loads without console errors and shows the banner; RESET starts the clock afresh', async () => {
  page = await openPage();
  await until('the banner and a status line', async () => {
    const screen = await rows(page);
    return screen[0] === 'Pendravine' && (await counters(page)) !== null;
  });
  await page.click('#reset');
  await until('"T1: 4000  T2: 4000" after the reset', async () => {
    const screen = await rows(page);
    return screen[0] === 'Pendravine' && screen[1] === 'T1: 4000  T2: 4000';
  });
  await until('the first tick', async () => (await rows(page))[1] === 'T1: 3999  T2: 3999');
  assert.deepEqual(problems, []);
});

test('a click on SW1 pauses clock one while clock two counts; a second click resumes it', async () => {
  const sw1 = page.locator('#sw1');
  await sw1.click();
  await waitVirtual(page, 0.7);  // the tap, the debouncer and the next tick
  const paused = await counters(page);
  await until('clock two to count three times', async () => (await counters(page)).t2 <= paused.t2 - 3);
  assert.equal((await counters(page)).t1, paused.t1, 'clock one went on counting after SW1');

  await sw1.click();
  await waitVirtual(page, 0.7);
  const resumed = await counters(page);
  await until('clock one to count again', async () => (await counters(page)).t1 <= resumed.t1 - 2);
  assert.deepEqual(problems, []);
});

test('the mouse held on SW2 holds it down until it is let go: one press, one toggle', async () => {
  const box = await page.locator('#sw2').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await waitVirtual(page, 1.2);
  assert.equal(await page.getAttribute('#sw2', 'data-pressed'), '1', 'SW2 let go while the mouse held it');
  const held = await counters(page);
  await until('clock two to stand still', async () => {
    await waitVirtual(page, 0.6);
    return (await counters(page)).t2 === held.t2;
  });
  await page.mouse.up();
  await until('SW2 to be released', async () => (await page.getAttribute('#sw2', 'data-pressed')) === '0');
  await waitVirtual(page, 1.1);
  assert.equal((await counters(page)).t2, held.t2, 'letting go of SW2 resumed clock two');
  await page.click('#sw2');  // resumes it
  await waitVirtual(page, 1.1);
  assert.ok((await counters(page)).t2 < held.t2, 'a tap after the hold did not resume clock two');
});

test('the LED changes colour with PF1 every second and PF2 every half second', async () => {
  await page.evaluate(() => {
    window.ledChanges = { 'led-red': [], 'led-blue': [] };
    const time = () => parseFloat(document.getElementById('time').textContent);
    for (const id of Object.keys(window.ledChanges)) {
      const die = document.getElementById(id);
      let shown = die.getAttribute('fill');  // each redraw sets it again: a change is a new colour
      new MutationObserver(() => {
        const fill = die.getAttribute('fill');
        if (fill !== shown) window.ledChanges[id].push({ at: time(), fill });
        shown = fill;
      }).observe(die, { attributes: true, attributeFilter: ['fill'] });
    }
  });
  await waitVirtual(page, 4.3);
  const changes = await page.evaluate(() => window.ledChanges);
  // (die, period in s, its lit colour)
  for (const [id, period, lit] of [['led-red', 1.0, '#ff3030'], ['led-blue', 0.5, '#3a6bff']]) {
    const seen = changes[id];
    assert.ok(seen.length >= 4, `${id} changed ${seen.length} times in 4.3 s`);
    for (let i = 1; i < seen.length; ++i) {
      const interval = seen[i].at - seen[i - 1].at;
      assert.ok(Math.abs(interval - period) < 0.15, `${id} changed after ${interval.toFixed(3)} s, not ${period} s`);
    }
    assert.ok(seen.some((change) => change.fill === lit), `${id} was never lit ${lit}`);
  }
});

test('keys typed into the terminal go out on UART0\'s receive line', async () => {
  await page.click('#terminal');
  await page.keyboard.type(TYPED);
  await waitVirtual(page, 0.2);  // ten frames at 115200 baud are under a millisecond
});

test('two pages show the same board; closing one leaves the run going', async () => {
  const second = await openPage();
  await page.click('#pause');
  const same = async () => {
    const [a, b] = await Promise.all([page, second].map(async (p) => [await p.textContent('#time'), (await rows(p))[1]]));
    return a[0] === b[0] && a[1] === b[1] && (await page.textContent('#speed')) === 'paused' && a;
  };
  const shown = await until('both pages to show the same paused board', same);
  assert.match(shown[1], /^T1: -?\d+ {2}T2: -?\d+$/);
  await new Promise((resolve) => setTimeout(resolve, 600));
  assert.equal(await second.textContent('#time'), shown[0], 'virtual time went on while paused');
  await second.click('#pause');  // now "Resume", from the other page
  await until('the run to go on', async () => (await second.textContent('#speed')) !== 'paused');
  const before = await counters(page);
  await second.close();
  await until('clock two to count on the page left open', async () => (await counters(page)).t2 < before.t2 - 1);
  assert.equal(simulator.exitCode, null, 'the simulator ended with a page');
  assert.deepEqual(problems, []);
});

test('the pace buttons run virtual time ten times the wall clock and back', async () => {
  await page.click('[data-pace="10"]');
  await until('a speed above 5x', async () => parseFloat(await page.textContent('#speed')) > 5);
  await page.click('[data-pace="1"]');
  await until('a speed near 1x', async () => Math.abs(parseFloat(await page.textContent('#speed')) - 1) < 0.2);
  // For the README: the clock running with SW1's tap and the LED on the strip.
  await page.locator('#sw1').click();
  await waitVirtual(page, 2.2);
  await page.screenshot({ path: setting('PENDRAVINE_SCREENSHOT') });
});

test('the run ends cleanly and the waveform carries the typed keys on U0RX', async () => {
  await page.close();
  simulator.kill('SIGTERM');
  const code = await new Promise((resolve) => simulator.on('exit', resolve));
  assert.equal(code, 0, stderr);
  assert.match(stderr, /web {13}\d+ pages \(2 at once\)/);
  const decoded = execFileSync(setting('SIGROK_CLI'), ['-I', 'vcd:downsample=625:compress=16000', '-i', VCD,
    '-P', 'uart:rx=U0RX:baudrate=115200', '-B', 'uart=rx']).toString('latin1');
  assert.ok(decoded.includes(TYPED), `U0RX carried ${JSON.stringify(decoded)}`);
});
