// Keeps the line's page live: each Server-Sent Event from /events carries the
// whole line as JSON, and the tiles, totals, causes and chart are built again
// from it. Texts go into the page with textContent only, never as markup.
'use strict';

const SVG = 'http://www.w3.org/2000/svg';
let last = null;        // the line as last received
let receivedAt = 0;     // when, by this page's clock

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Whole seconds the tile's station has been silent now, or null.
function notSeenSeconds(tile) {
  if (tile.state === 'stopped') return null;
  const now = last.now_ms + (Date.now() - receivedAt);
  const silent = now - tile.updated_ms;
  return silent < last.not_seen_after_ms ? null : Math.floor(silent / 1000);
}

function tileElement(t) {
  const notSeen = notSeenSeconds(t);
  const div = el('div', 'tile ' + (notSeen !== null ? 'notseen' : t.state));
  const where = el('div', 'where');
  const port = el('span', 'port', t.port_shown);  // shortened by the server, as the station's screen does
  port.title = t.port;
  where.append(el('span', 'station', t.station), ' ', port);
  div.append(where);
  let state = t.state;
  if (notSeen !== null) state = 'not seen for ' + notSeen + ' s';
  else if (t.state === 'stopped') state = 'stopped at ' + new Date(t.updated_ms).toISOString().slice(11, 16);
  else if (t.state === 'flashing') state = 'flashing ' + t.percent + ' %';
  else if (t.state === 'failed') state = 'FAILED';
  div.append(el('div', 'state', state));
  if (notSeen === null && t.state === 'flashing') {
    const bar = el('progress');
    bar.max = 100;
    bar.value = t.percent;
    div.append(bar);
  }
  if (t.state === 'failed' && t.cause) div.append(el('div', 'cause', t.cause));
  if (t.execute_text) div.append(el('div', 'exec', t.execute_text));
  if (t.serial !== null) div.append(el('div', 'serial', 'serial ' + t.serial));
  return div;
}

function percent(v) { return v === null ? '–' : (v * 100).toFixed(1) + ' %'; }

function svg(tag, attributes, className) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, String(v));
  if (className) e.setAttribute('class', className);
  return e;
}

// The same drawing as the server's (line_page.cpp, HourChart).
function drawChart(hours) {
  const chart = document.getElementById('chart');
  const width = 720, top = 10, bottom = 150;
  let most = 1;
  for (const h of hours) most = Math.max(most, h.ok + h.failed);
  const slot = hours.length ? Math.floor(width / hours.length) : width;
  const bar = Math.max(2, slot - 6);
  const scale = (bottom - top) / most;
  chart.replaceChildren(svg('line', { x1: 0, y1: bottom, x2: width, y2: bottom }, 'axis'));
  hours.forEach((h, i) => {
    const x = i * slot + 3;
    const okHeight = Math.floor(h.ok * scale + 0.5);
    const failedHeight = Math.floor(h.failed * scale + 0.5);
    const hour = Math.floor(h.start_ms / 3600000) % 24;
    const g = svg('g', {});
    const title = svg('title', {});
    title.textContent = hour + ':00 UTC: ' + h.ok + ' ok, ' + h.failed + ' failed';
    g.append(title,
      svg('rect', { x: x, y: bottom - okHeight, width: bar, height: okHeight }, 'ok'),
      svg('rect', { x: x, y: bottom - okHeight - failedHeight, width: bar, height: failedHeight },
        'failed'));
    chart.append(g);
    if (hour % 3 === 0) {
      const label = svg('text', { x: x + Math.floor(bar / 2), y: bottom + 18 });
      label.textContent = String(hour);
      chart.append(label);
    }
  });
}

function drawTiles() {
  const tiles = document.getElementById('tiles');
  tiles.replaceChildren(...last.tiles.map(tileElement));
  const none = document.getElementById('no-tiles');
  if (none) none.hidden = last.tiles.length > 0;
}

function draw(line) {
  const problem = document.getElementById('problem');
  if (line.problem) {
    problem.textContent = line.problem;
    problem.hidden = false;
    return;
  }
  problem.hidden = true;
  last = line;
  receivedAt = Date.now();
  drawTiles();
  const t = line.totals;
  document.getElementById('totals-title').textContent =
    t.lot ? 'lot ' + t.lot : 'the last ' + t.span_hours + ' h';
  document.getElementById('t-ok').textContent = String(t.ok);
  document.getElementById('t-failed').textContent = String(t.failed);
  document.getElementById('t-retrying').textContent = String(t.retrying);
  document.getElementById('t-attempts').textContent = String(t.attempts);
  document.getElementById('t-failed-attempts').textContent = String(t.failed_attempts);
  const rows = document.querySelector('#stations tbody');
  rows.replaceChildren(...line.stations.map((s) => {
    const tr = el('tr');
    tr.append(el('td', '', s.station), el('td', '', String(s.ok)), el('td', '', String(s.failed)),
      el('td', '', String(s.attempts)), el('td', '', percent(s.first_pass_yield)));
    return tr;
  }));
  document.getElementById('t-yield').textContent = percent(t.first_pass_yield);
  document.getElementById('t-rate').textContent =
    t.ok_per_hour === null ? '–' : t.ok_per_hour.toFixed(0);
  const causes = document.getElementById('causes');
  causes.replaceChildren(...line.causes.map((c) => {
    const li = el('li');
    li.append(el('span', 'count', String(c.count)), ' ' + c.cause);
    return li;
  }));
  const noCauses = document.getElementById('no-causes');
  if (noCauses) noCauses.hidden = line.causes.length > 0;
  drawChart(line.hours);
  document.body.dataset.updates = String(Number(document.body.dataset.updates || 0) + 1);
}

function connect() {
  const live = document.getElementById('live');
  const events = new EventSource('/events');
  events.addEventListener('open', () => { live.textContent = 'live'; live.className = 'live on'; });
  events.addEventListener('error', () => {
    // EventSource connects again by itself.
    live.textContent = 'reconnecting…';
    live.className = 'live off';
  });
  events.addEventListener('line', (e) => draw(JSON.parse(e.data)));
}

document.addEventListener('DOMContentLoaded', () => {
  connect();
  // "not seen for N s" counts on between events.
  setInterval(() => { if (last) drawTiles(); }, 1000);
});
