// The page: a file and the command line's options in, the conversion in a
// worker, the message, the download link, the piano roll and the player.
/* global PianoRoll, Player, GmNames, renderOffline, createRegtune, RegtuneGlue */
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const form = $('options');
  const fileInput = $('file');
  const message = $('message');
  const download = $('download');
  const progressBox = $('progress-box');
  const progress = $('progress');
  const progressLabel = $('progress-label');
  const playButton = $('play');
  const positionInput = $('position');
  const timeOutput = $('time');
  const playerStatus = $('player-status');
  const scroll = $('scroll');
  const legend = $('legend');
  const rollCanvas = $('roll');

  const roll = new PianoRoll(rollCanvas, $('roll-overlay'));
  const player = new Player();
  let file = null;
  let worker = null;
  let job = 0;
  let downloadUrl = null;
  let current = null; // {midiName, roll, blob, midi (ArrayBuffer)}
  let busy = false; // a conversion is running in the worker

  // The command line's words for the options chosen.
  function words() {
    const w = [];
    // -auto leaves to the file the chips no later word names: it comes first.
    if ($('auto').checked) w.push('-auto');
    for (const chip of ['psg', 'scc', 'opll']) if ($(chip).value) w.push($(chip).value);
    if (!$('wheel').checked) w.push('-nowheel');
    if ($('bendrange').checked) w.push('-bendrange');
    if ($('chippitch').checked) w.push('-chippitch');
    if ($('chiplevel').checked) w.push('-chiplevel');
    if ($('drums').checked) w.push('-drums');
    if ($('settle').checked) w.push('-settle');
    const ifreq = $('ifreq').value;
    if (ifreq.trim() !== '') w.push('-ifreq', ifreq);
    if ($('tracks').checked) w.push('-tracks');
    const loops = $('loops').value;
    if (loops.trim() !== '') w.push('-loops', loops);
    return w;
  }

  function quote(word) {
    return /^[A-Za-z0-9_+\-.,/=]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`;
  }

  // The module on the page's own thread, for the MIDI file's name the
  // command line gives; the conversions run in the worker's.
  let names = null;
  RegtuneGlue.load(createRegtune).then((module) => {
    names = module;
    showCommand();
  });

  function showCommand() {
    const input = file ? file.name : '<PSG file>';
    const output = file && names ? RegtuneGlue.outputName(names, file.name) : '<midi file>';
    $('command').textContent = ['regtune'].concat(words(), [input, output]).map(quote).join(' ');
  }

  function setMessage(text, kind) {
    message.textContent = text;
    message.className = kind || '';
  }

  function formatTime(seconds) {
    return `${seconds.toFixed(1)} s`;
  }

  function startWorker() {
    if (worker) worker.terminate();
    worker = new Worker('worker.js');
    worker.onmessage = (event) => handle(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      finishProgress();
      setMessage(`The converter could not be started: ${event.message || 'the worker failed'}`, 'error');
      worker = null;
    };
  }

  function convert() {
    showCommand();
    if (!file) {
      setMessage('Choose or drop a file to convert.');
      return;
    }
    // A conversion still running is given up for the new one.
    if (!worker || busy) startWorker();
    busy = true;
    ++job;
    clearResult();
    progressLabel.textContent = `Reading ${file.name}`;
    progress.value = 0;
    progressBox.hidden = false;
    setMessage(`Converting ${file.name}…`);
    worker.postMessage({ id: job, file, words: words() });
  }

  function finishProgress() {
    busy = false;
    progressBox.hidden = true;
  }

  function handle(data) {
    if (data.id !== job) return;
    if (data.type === 'progress') {
      if (data.phase === 'notes') progressLabel.textContent = 'Reading the notes';
      else if (data.reading > 1) progressLabel.textContent = `Converting ${file.name}`;
      else progressLabel.textContent = `Reading ${file.name}`;
      progress.value = data.total > 0 ? data.done / data.total : 1;
      return;
    }
    finishProgress();
    if (data.type === 'failed') {
      setMessage(`The conversion failed: ${data.text}`, 'error');
      return;
    }
    const { result } = data;
    // A refusal keeps no file; a VGM cut short by a byte that is no command
    // keeps the music before it, with the program's message.
    if (result.chunks.length === 0) {
      setMessage(result.message, 'error');
      return;
    }
    const blob = new Blob(result.chunks, { type: 'audio/midi' });
    downloadUrl = URL.createObjectURL(blob);
    download.href = downloadUrl;
    download.download = result.midiName;
    download.textContent = `Download ${result.midiName} (${blob.size.toLocaleString('en')} bytes)`;
    $('download-box').hidden = false;
    const notes = data.roll;
    const summary = `Converted ${file.name}: ${notes.count.toLocaleString('en')} notes, ${formatTime(notes.duration)}.`;
    if (result.status === 0) setMessage(`${result.message}${summary}`, 'ok');
    else setMessage(`${result.message}${summary}`, 'warning');
    current = { midiName: result.midiName, roll: notes, blob };
    showRoll(notes, result.channels);
    blob.arrayBuffer().then((midi) => {
      if (current && current.blob === blob) {
        current.midi = midi;
        player.setMidi(midi, notes);
        playButton.disabled = false;
        positionInput.disabled = false;
        positionInput.max = String(notes.duration);
        positionInput.value = '0';
        showPosition(0);
      }
    });
  }

  function clearResult() {
    player.setMidi(null, null);
    roll.clear();
    legend.textContent = '';
    timeOutput.textContent = `${formatTime(0)} / ${formatTime(0)}`;
    rollCanvas.setAttribute('aria-label', 'Piano roll: nothing converted.');
    playButton.disabled = true;
    positionInput.disabled = true;
    $('download-box').hidden = true;
    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    downloadUrl = null;
    current = null;
  }

  // The legend: each channel with notes, its colour, what plays on it (the
  // module's names, `channels`) and its programs (the drum channel: the
  // drums it strikes).
  function showRoll(notes, channels) {
    roll.setRoll(notes);
    legend.textContent = '';
    const counts = new Uint32Array(16);
    const drumKeys = new Set();
    for (let i = 0; i < notes.count; ++i) {
      ++counts[notes.channel[i]];
      if (notes.channel[i] === PianoRoll.drumChannel) drumKeys.add(notes.key[i]);
    }
    for (let channel = 0; channel < 16; ++channel) {
      if (counts[channel] === 0) continue;
      const item = document.createElement('li');
      item.dataset.channel = String(channel);
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.backgroundColor = PianoRoll.channelColours[channel];
      item.appendChild(swatch);
      const title = document.createElement('strong');
      title.textContent = `Channel ${channel} (${channels[channel]})`;
      item.appendChild(title);
      let what;
      if (channel === PianoRoll.drumChannel) {
        what = Array.from(drumKeys)
          .sort((a, b) => a - b)
          .map((key) => GmNames.drum(key))
          .join(', ');
      } else {
        what = notes.programs[channel]
          .map((p) => `${p.program} ${GmNames.program(p.program)}${p.bank ? ` (bank ${p.bank})` : ''}`)
          .join(', ');
      }
      item.appendChild(document.createTextNode(`: ${what || 'no program'}; ${counts[channel].toLocaleString('en')} notes`));
      legend.appendChild(item);
    }
    rollCanvas.setAttribute(
      'aria-label',
      `Piano roll of ${current.midiName}: ${notes.count} notes over ${formatTime(notes.duration)} on ` +
        `${legend.children.length} channels, listed below. Arrow keys scroll, plus and minus zoom, 0 shows the whole tune.`,
    );
  }

  // The scroll bar follows the view.
  roll.onView = () => {
    const free = roll.duration - roll.viewSpan;
    scroll.disabled = free <= 0;
    scroll.value = free > 0 ? String(Math.round((roll.viewStart / free) * 1000)) : '0';
  };
  scroll.addEventListener('input', () => {
    roll.scrollTo((Number(scroll.value) / 1000) * (roll.duration - roll.viewSpan));
  });
  $('zoom-in').addEventListener('click', () => roll.zoom(0.5));
  $('zoom-out').addEventListener('click', () => roll.zoom(2));
  $('zoom-all').addEventListener('click', () => roll.showAll());

  rollCanvas.addEventListener('keydown', (event) => {
    const keys = {
      ArrowLeft: () => roll.scrollBy(-0.1),
      ArrowRight: () => roll.scrollBy(0.1),
      PageUp: () => roll.scrollBy(-0.9),
      PageDown: () => roll.scrollBy(0.9),
      Home: () => roll.scrollTo(0),
      End: () => roll.scrollTo(roll.duration),
      '+': () => roll.zoom(0.5),
      '=': () => roll.zoom(0.5),
      '-': () => roll.zoom(2),
      0: () => roll.showAll(),
    };
    const action = keys[event.key];
    if (action) {
      action();
      event.preventDefault();
    }
  });

  // Ctrl and the wheel zoom around the pointer; a sideways wheel (or
  // shift) scrolls. A click moves the play position, a drag scrolls.
  rollCanvas.addEventListener(
    'wheel',
    (event) => {
      const x = event.offsetX;
      if (event.ctrlKey || event.metaKey) {
        roll.zoom(event.deltaY > 0 ? 1.25 : 0.8, roll.timeAt(x));
        event.preventDefault();
      } else if (event.shiftKey || Math.abs(event.deltaX) > Math.abs(event.deltaY)) {
        const delta = event.shiftKey ? event.deltaY : event.deltaX;
        roll.scrollBy(delta / rollCanvas.clientWidth);
        event.preventDefault();
      }
    },
    { passive: false },
  );
  let drag = null;
  rollCanvas.addEventListener('pointerdown', (event) => {
    drag = { x: event.clientX, start: roll.viewStart, moved: false };
    rollCanvas.setPointerCapture(event.pointerId);
  });
  rollCanvas.addEventListener('pointermove', (event) => {
    if (!drag) return;
    const dx = event.clientX - drag.x;
    if (Math.abs(dx) > 3) drag.moved = true;
    if (drag.moved) roll.scrollTo(drag.start - (dx / (rollCanvas.clientWidth - PianoRoll.gutter)) * roll.viewSpan);
  });
  rollCanvas.addEventListener('pointerup', (event) => {
    if (drag && !drag.moved && current && current.midi) {
      const time = roll.timeAt(event.offsetX);
      if (time >= 0) {
        player.seek(time);
        positionInput.value = String(player.position);
      }
    }
    drag = null;
  });

  new ResizeObserver(() => roll.schedule()).observe(rollCanvas);

  // Playing.
  function showPosition(seconds) {
    const total = current && current.roll ? current.roll.duration : 0;
    timeOutput.textContent = `${formatTime(seconds)} / ${formatTime(total)}`;
    roll.setPlayhead(current ? seconds : null, player.playing);
  }
  player.onPosition = (seconds) => {
    positionInput.value = String(seconds);
    showPosition(seconds);
  };
  player.onState = () => {
    playButton.textContent = player.playing ? 'Pause' : 'Play';
    playButton.setAttribute('aria-pressed', player.playing ? 'true' : 'false');
    if (!player.playing) showPosition(player.position);
  };
  playButton.addEventListener('click', async () => {
    if (player.playing) {
      player.pause();
      return;
    }
    if (!player.synth) playerStatus.textContent = 'Loading the synthesiser and its sound font…';
    try {
      await player.play();
      playerStatus.textContent = '';
    } catch (error) {
      playerStatus.textContent = `The music cannot be played here: ${error.message || error}`;
    }
  });
  positionInput.addEventListener('input', () => player.seek(Number(positionInput.value)));

  // The file comes in through the file input; a file dropped on the page
  // is put into it, and takes the same path.
  function takeFile() {
    file = fileInput.files && fileInput.files.length > 0 ? fileInput.files[0] : null;
    convert();
  }
  fileInput.addEventListener('change', takeFile);
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dragging');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    if (event.dataTransfer && event.dataTransfer.files.length > 0) {
      fileInput.files = event.dataTransfer.files;
      takeFile();
    }
  });

  // Changing an option converts the file again with the new command line.
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    convert();
  });
  for (const id of ['psg', 'scc', 'opll', 'auto', 'wheel', 'bendrange', 'chippitch', 'chiplevel', 'drums', 'settle', 'ifreq', 'tracks', 'loops']) {
    $(id).addEventListener('change', () => (file ? convert() : showCommand()));
  }
  $('ifreq').addEventListener('input', showCommand);
  $('loops').addEventListener('input', showCommand);

  showCommand();
  roll.schedule();
  // For the tests and the curious: the page's parts.
  window.regtunePage = { roll, player, renderOffline, current: () => current };
})();
