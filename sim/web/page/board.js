// The board page: one WebSocket to the simulator that serves it. The simulator sends the whole
// state when the page opens (or after the page fell behind) and then what changed, about 30
// times a second; the page sends button presses, reset, the pace, and the keys typed.
import { Terminal } from '/xterm.mjs';

const WINDOW_SECONDS = 5;   // of virtual time on the strip
const MOST_SEND = 512;      // bytes of typed text in one message, well inside the server's limit
const LED_COLOURS = { PF1: '#ff3030', PF2: '#3a6bff', PF3: '#2ee05a' };
const LED_DARK = { PF1: '#4a1c1c', PF2: '#1c244a', PF3: '#1c4a26' };
const DIES = { PF1: 'led-red', PF2: 'led-blue', PF3: 'led-green' };
const STRIP_ROWS = [
  { signal: 'U0TX', label: 'U0TX' },
  { signal: 'SW1', label: 'SW1 (PF4)' },
  { signal: 'SW2', label: 'SW2 (PF0)' },
  { signal: 'PF1', label: 'red PF1' },
  { signal: 'PF2', label: 'blue PF2' },
  { signal: 'PF3', label: 'green PF3' },
];

const board = {
  hz: 16000000,
  now: 0,
  levels: {},
  history: {},     // signal -> [[cycle, level], ...], oldest first, the level before the window first
  transmitting: [], // [[start, end], ...] of U0TX frames
  paused: false,
};

const terminal = new Terminal({ cols: 80, rows: 24, fontSize: 14, scrollback: 0, cursorBlink: false });
terminal.open(document.getElementById('terminal'));

const socket = new WebSocket(`ws://${location.host}/ws`);
const send = (message) => { if (socket.readyState === WebSocket.OPEN) socket.send(message); };

function bytesOf(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i) & 0xff;
  return bytes;
}

terminal.onData((data) => {
  const bytes = new TextEncoder().encode(data);
  for (let at = 0; at < bytes.length; at += MOST_SEND) send(bytes.subarray(at, at + MOST_SEND));
});

function showState(state) {
  board.hz = state.hz;
  board.now = state.now;
  board.levels = { ...state.levels };
  board.history = {};
  // Each trace starts at the left edge with the level the page was given.
  for (const [signal, level] of Object.entries(board.levels)) board.history[signal] = [[-Infinity, level]];
  board.transmitting = [];
  terminal.reset();
  terminal.write(bytesOf(state.screen));
  showPace(state);
}

function showUpdate(update) {
  terminal.write(bytesOf(update.uart));
  for (const [signal, cycle, level] of update.edges) {
    board.levels[signal] = level;
    (board.history[signal] ??= []).push([cycle, level]);
  }
  board.transmitting.push(...update.tx);
  board.now = update.now;
  showPace(update);
}

function showPace(message) {
  board.paused = message.paused;
  document.getElementById('pause').textContent = message.paused ? 'Resume' : 'Pause';
  for (const button of document.querySelectorAll('[data-pace]')) {
    button.setAttribute('aria-pressed', String(button.dataset.pace === message.pace));
  }
  document.getElementById('speed').textContent = message.paused ? 'paused' : `${message.speed.toFixed(2)}\u00d7`;
  document.getElementById('pages').textContent = message.pages > 1 ? `${message.pages} pages open` : '';
  redraw();
}

socket.addEventListener('message', (event) => {
  const message = JSON.parse(event.data);
  if (message.type === 'state') showState(message);
  else if (message.type === 'update') showUpdate(message);
  else if (message.type === 'reset') terminal.reset();
});
socket.addEventListener('open', () => setConnection('open', 'connected'));
socket.addEventListener('close', () => setConnection('closed', 'disconnected: reload to see the board again'));

function setConnection(kind, text) {
  const element = document.getElementById('connection');
  element.className = kind;
  element.textContent = text;
}

// Down and up as the mouse (or the keyboard on a focused button) works it; the simulator holds
// a quick click for a tap's time.
function wireButton(id, name) {
  const element = document.getElementById(id);
  let down = false;
  const press = () => { if (!down) { down = true; send(`down ${name}`); } };
  const release = () => { if (down) { down = false; send(`up ${name}`); } };
  element.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    element.setPointerCapture(event.pointerId);
    press();
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) element.addEventListener(type, release);
  element.addEventListener('keydown', (event) => { if (event.key === ' ' || event.key === 'Enter') press(); });
  element.addEventListener('keyup', (event) => { if (event.key === ' ' || event.key === 'Enter') release(); });
}
wireButton('sw1', 'SW1');
wireButton('sw2', 'SW2');
document.getElementById('reset').addEventListener('click', () => send('reset'));
document.getElementById('pause').addEventListener('click', () => send(board.paused ? 'resume' : 'pause'));
for (const button of document.querySelectorAll('[data-pace]')) {
  button.addEventListener('click', () => send(`pace ${button.dataset.pace}`));
}

let frameAsked = false;
function redraw() {
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(() => {
    frameAsked = false;
    drawBoard();
    drawStrip();
  });
}

function drawBoard() {
  document.getElementById('time').textContent = `${(board.now / board.hz).toFixed(3)} s`;
  const lit = {};
  for (const [signal, id] of Object.entries(DIES)) {
    lit[signal] = Boolean(board.levels[signal]);
    const die = document.getElementById(id);
    die.setAttribute('fill', lit[signal] ? LED_COLOURS[signal] : LED_DARK[signal]);
    die.dataset.lit = lit[signal] ? '1' : '0';
  }
  const glow = document.getElementById('led-glow');
  const any = lit.PF1 || lit.PF2 || lit.PF3;
  glow.setAttribute('fill', any ? `rgb(${lit.PF1 ? 255 : 0} ${lit.PF3 ? 255 : 0} ${lit.PF2 ? 255 : 0} / 0.55)` : 'none');
  for (const [id, signal] of [['sw1', 'SW1'], ['sw2', 'SW2']]) {
    // The switch pulls its pin to ground: low is pressed.
    document.getElementById(id).dataset.pressed = board.levels[signal] === false ? '1' : '0';
  }
}

const strip = document.getElementById('strip');
const LABEL_WIDTH = 90;

function drawStrip() {
  const context = strip.getContext('2d');
  const rowHeight = strip.height / STRIP_ROWS.length;
  const width = strip.width - LABEL_WIDTH;
  const from = board.now - WINDOW_SECONDS * board.hz;
  const x = (cycle) => LABEL_WIDTH + Math.max(0, (cycle - from) / (board.now - from || 1)) * width;
  context.clearRect(0, 0, strip.width, strip.height);
  context.font = '12px sans-serif';
  pruneBefore(from);
  STRIP_ROWS.forEach((row, index) => {
    const top = index * rowHeight;
    context.fillStyle = '#9a9a9a';
    context.fillText(row.label, 6, top + rowHeight / 2 + 4);
    context.strokeStyle = LED_COLOURS[row.signal] ?? '#d0d0d0';
    context.fillStyle = context.strokeStyle;
    if (row.signal === 'U0TX') drawFrames(context, x, top, rowHeight);
    else drawLevels(context, board.history[row.signal] ?? [], x, top, rowHeight);
  });
}

function drawLevels(context, history, x, top, rowHeight) {
  const high = top + rowHeight * 0.2;
  const low = top + rowHeight * 0.8;
  context.beginPath();
  let y = null;
  for (const [cycle, level] of history) {
    const next = level ? high : low;
    if (y === null) context.moveTo(x(cycle), next);
    else context.lineTo(x(cycle), y), context.lineTo(x(cycle), next);
    y = next;
  }
  if (y !== null) context.lineTo(x(board.now), y);
  context.stroke();
}

// A frame is a few milliseconds: each burst is drawn as a block at least two pixels wide.
function drawFrames(context, x, top, rowHeight) {
  const high = top + rowHeight * 0.2;
  context.beginPath();
  context.moveTo(LABEL_WIDTH, high);
  context.lineTo(strip.width, high);
  context.stroke();
  for (const [start, end] of board.transmitting) {
    context.fillRect(x(start), high, Math.max(2, x(end) - x(start)), rowHeight * 0.6);
  }
}

// Keeps, of each signal, its level when the window opens and every edge since.
function pruneBefore(from) {
  for (const history of Object.values(board.history)) {
    while (history.length > 1 && history[1][0] <= from) history.shift();
  }
  while (board.transmitting.length > 0 && board.transmitting[0][1] < from) board.transmitting.shift();
}
