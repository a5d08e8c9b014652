// The station's screen: one status event from the station's event stream
// redraws the page; nothing is reloaded and nothing comes from elsewhere.
// Every text from the station is set as text, never as markup.
'use strict';

// One shape per state, drawn in the state's colour (24 x 24 units).
const ICONS = {
  waiting: 'M12 3a9 9 0 1 0 0.01 0M12 7v5l3 3',
  flashing: 'M12 3v12M7 10l5 5 5-5M5 20h14',
  passed: 'M4 12.5l5 5L20 6.5',
  failed: 'M5 5l14 14M19 5L5 19',
  interrupted: 'M8 5v14M16 5v14',
  adapterGone: 'M12 3L2 20h20zM12 9v5M12 17v0.5',
  ended: 'M6 6h12v12H6z',
  waitingForDatabase: 'M7 3h10M7 21h10M8 3c0 6 8 6 8 9s-8 3-8 9M16 3c0 6-8 6-8 9s8 3 8 9',
};

const tiles = [];

function byId(id) {
  return document.getElementById(id);
}

function text(element, value) {
  const shown = value === null || value === undefined || value === '' ? '–' : String(value);
  if (element.textContent !== shown) element.textContent = shown;
}

function tileFor(index) {
  while (tiles.length <= index) {
    const node = byId('tile-template').content.firstElementChild.cloneNode(true);
    byId('tiles').appendChild(node);
    tiles.push(node);
  }
  return tiles[index];
}

function drawTile(index, fixture) {
  const tile = tileFor(index);
  tile.dataset.state = fixture.state;
  tile.dataset.port = fixture.port;
  tile.dataset.takeOff = fixture.prompt === 'Take the board off' ? 'true' : 'false';
  tile.querySelector('.icon path').setAttribute('d', ICONS[fixture.state] || ICONS.waiting);
  text(tile.querySelector('.port'), fixture.port);
  tile.querySelector('.adapter').textContent = fixture.adapter || '';
  text(tile.querySelector('.state-text'), fixture.text);
  tile.querySelector('.detail').textContent = fixture.detail || '';
  tile.querySelector('.prompt').textContent = fixture.prompt || '';
  const progress = tile.querySelector('.progress');
  const percent = fixture.progress === null ? 0 : fixture.progress;
  progress.setAttribute('aria-valuenow', String(percent));
  progress.querySelector('.bar').style.width = percent + '%';
  text(tile.querySelector('.board-number'), fixture.board > 0 ? fixture.board : null);
  text(tile.querySelector('.serial'), fixture.serial);
  text(tile.querySelector('.device-id'), fixture.deviceId);
  text(tile.querySelector('.counts'), fixture.passed + ' / ' + fixture.failed);
}

function percentText(value) {
  return value === null ? null : value.toFixed(1) + ' %';
}

function drawTotals(totals) {
  text(byId('total-passed'), totals.passed);
  text(byId('total-failed'), totals.failed);
  text(byId('total-yield'), percentText(totals.yield));
  text(byId('total-rate'), totals.boardsPerHour === null ? null : totals.boardsPerHour.toFixed(1));
  const left = totals.serialsLeft;
  byId('serials-left-box').hidden = left === null;
  text(byId('total-serials-left'), left);
}

function drawAttempts(attempts) {
  const body = byId('attempts');
  const rows = attempts.map((attempt) => {
    const row = document.createElement('tr');
    row.dataset.result = attempt.result || '';
    const cells = [
      (attempt.time || '').replace('T', ' ').replace('Z', ''),
      attempt.port, attempt.board, attempt.attempt, attempt.result,
      attempt.serial, attempt.deviceId, attempt.seconds, attempt.failure,
    ];
    cells.forEach((value, column) => {
      const cell = document.createElement('td');
      if (column === 4) cell.className = 'result';
      text(cell, value === -1 ? null : value);
      row.appendChild(cell);
    });
    return row;
  });
  body.replaceChildren(...rows);
}

function draw(status) {
  const station = status.station;
  const state = byId('station-state');
  state.dataset.state = station.state;
  text(state, station.text);
  const rows = status.database;
  byId('database-state').textContent = rows.rowsWaiting
    ? 'The plant database takes no records now: ' + rows.rowsQueued +
      ' wait in the log (' + rows.why + ')'
    : '';
  text(byId('image'), station.image);
  text(byId('sha256'), station.sha256);
  text(byId('tool-version'), 'flashdesk-cli ' + station.toolVersion);
  drawTotals(status.totals);
  status.fixtures.forEach((fixture, index) => drawTile(index, fixture));
  drawAttempts(status.attempts);
  document.body.dataset.version = String(status.version);
  document.body.dataset.station = station.state;
}

function showLink(live, words) {
  const link = byId('link-state');
  link.dataset.live = live ? 'true' : 'false';
  link.textContent = words;
}

// How long the page waits before it asks again for a stream the station
// refused or that broke (EventSource itself gives up on a refusal).
const RECONNECT_MS = 2000;

function listen() {
  const events = new EventSource('/api/events');
  events.addEventListener('open', () => showLink(true, 'Live'));
  events.addEventListener('status', (event) => {
    const status = JSON.parse(event.data);
    draw(status);
    showLink(true, 'Live');
    if (status.station.state === 'ended') {
      events.close();
      showLink(false, 'The station has ended');
    }
  });
  events.addEventListener('error', () => {
    if (document.body.dataset.station === 'ended') return;
    showLink(false, 'Connection to the station lost; trying again…');
    if (events.readyState === EventSource.CLOSED) setTimeout(listen, RECONNECT_MS);
  });
}

function stopStation(event) {
  event.preventDefault();
  const token = byId('stop-token').value.trim();
  const result = byId('stop-result');
  fetch('/api/stop', { method: 'POST', headers: { Authorization: 'Bearer ' + token } })
    .then((response) => {
      result.textContent = response.status === 202
        ? 'Stopping: the boards in progress finish'
        : response.status === 401 ? 'Wrong token' : 'Refused (' + response.status + ')';
    })
    .catch(() => { result.textContent = 'The station did not answer'; });
}

byId('stop-form').addEventListener('submit', stopStation);
listen();
