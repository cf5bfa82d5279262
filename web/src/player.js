// Playing the MIDI file in the page: FluidSynth (js-synthesizer) on the
// General MIDI sound font shipped beside the page. The synthesiser and the
// 6 MB sound font are loaded on the first play. In a secure context it runs
// in an AudioWorklet; elsewhere on the main thread through a
// ScriptProcessorNode.
(function (root) {
  'use strict';

  const soundFontUrl = 'soundfont/TimGM6mb.sf2';
  const fluidSynthUrl = 'synth/libfluidsynth-2.4.6.js';
  const synthesizerUrl = 'synth/js-synthesizer.min.js';
  const workletUrl = 'synth/js-synthesizer.worklet.min.js';

  const scripts = new Map();
  function loadScript(url) {
    if (!scripts.has(url)) {
      scripts.set(
        url,
        new Promise((resolve, reject) => {
          const script = document.createElement('script');
          script.src = url;
          script.onload = resolve;
          script.onerror = () => reject(new Error(`${url} could not be loaded`));
          document.head.appendChild(script);
        }),
      );
    }
    return scripts.get(url);
  }

  let soundFont = null;
  function loadSoundFont() {
    if (!soundFont) {
      soundFont = fetch(soundFontUrl).then((response) => {
        if (!response.ok) throw new Error(`${soundFontUrl}: ${response.status} ${response.statusText}`);
        return response.arrayBuffer();
      });
      soundFont.catch(() => (soundFont = null));
    }
    return soundFont;
  }

  async function loadLibrary() {
    await loadScript(fluidSynthUrl);
    await loadScript(synthesizerUrl);
    await JSSynth.waitForReady();
    // FluidSynth's messages (none matter to a listener) stay out of the
    // console; the level goes to the worklet too, which takes only levels
    // above 0, so it is 1: everything but panics.
    JSSynth.disableLogging(1);
  }

  class Player {
    // `worklet: false` keeps the synthesiser on the main thread even where
    // an AudioWorklet could take it.
    constructor({ worklet = true } = {}) {
      this.worklet = worklet;
      this.context = null;
      this.synth = null;
      this.midi = null;     // ArrayBuffer of the file to play
      this.roll = null;     // its notes and tempo map (midi-notes.js)
      this.playing = false;
      this.position = 0;    // seconds, while paused
      this.onState = null;  // told when playing starts or stops
    }

    // The synthesiser, made on first use (needs a user's gesture for sound).
    async ready() {
      if (this.synth) return this.synth;
      if (!this.starting) {
        this.starting = (async () => {
          const [font] = await Promise.all([loadSoundFont(), loadLibrary()]);
          const context = new AudioContext();
          let synth;
          if (this.worklet && window.isSecureContext && context.audioWorklet) {
            await context.audioWorklet.addModule(fluidSynthUrl);
            await context.audioWorklet.addModule(workletUrl);
            synth = new JSSynth.AudioWorkletNodeSynthesizer();
            synth.init(context.sampleRate);
            this.node = synth.createAudioNode(context);
          } else {
            synth = new JSSynth.Synthesizer();
            synth.init(context.sampleRate);
            this.node = synth.createAudioNode(context, 8192);
          }
          this.node.connect(context.destination);
          await synth.loadSFont(font.slice(0));
          this.context = context;
          this.synth = synth;
          return synth;
        })();
        this.starting.catch(() => (this.starting = null));
      }
      return this.starting;
    }

    // A new file: playing stops and the position goes back to the start.
    setMidi(midi, roll) {
      this.pause();
      this.midi = midi;
      this.roll = roll;
      this.position = 0;
    }

    async play() {
      if (!this.midi || this.playing) return;
      const synth = await this.ready();
      await this.context.resume();
      if (this.position >= this.roll.duration) this.position = 0;
      await synth.resetPlayer();
      await synth.addSMFDataToPlayer(this.midi.slice(0));
      synth.seekPlayer(MidiNotes.tickAt(this.roll, this.position));
      await synth.playPlayer();
      this.playing = true;
      this.startedAt = this.position;
      if (this.onState) this.onState();
      this.follow();
    }

    pause() {
      if (!this.playing) return;
      this.playing = false;
      this.synth.stopPlayer();
      this.synth.midiAllSoundsOff();
      if (this.onState) this.onState();
    }

    // Moves the position; while playing, the music jumps there.
    seek(seconds) {
      this.position = Math.max(0, Math.min(seconds, this.roll ? this.roll.duration : 0));
      if (this.playing) {
        this.synth.midiAllSoundsOff();
        this.synth.seekPlayer(MidiNotes.tickAt(this.roll, this.position));
      }
      if (this.onPosition) this.onPosition(this.position, false);
    }

    // Asks the synthesiser where it is, a frame at a time, while playing.
    follow() {
      const step = async () => {
        if (!this.playing) return;
        const tick = await this.synth.retrievePlayerCurrentTick();
        if (!this.playing) return;
        this.position = MidiNotes.secondsAt(this.roll, tick);
        const done = !this.synth.isPlayerPlaying() && this.position > 0;
        if (this.onPosition) this.onPosition(this.position, true);
        if (done) {
          this.playing = false;
          this.position = this.roll.duration;
          if (this.onState) this.onState();
          return;
        }
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    }
  }

  // Renders the first `seconds` of a MIDI file offline with the same
  // synthesiser and sound font, for a quick look at what playing makes.
  // Returns the left channel's samples.
  async function renderOffline(midi, seconds, sampleRate = 44100) {
    const [font] = await Promise.all([loadSoundFont(), loadLibrary()]);
    const synth = new JSSynth.Synthesizer();
    synth.init(sampleRate);
    try {
      await synth.loadSFont(font.slice(0));
      await synth.addSMFDataToPlayer(midi.slice(0));
      await synth.playPlayer();
      const block = 1024;
      const out = new Float32Array(Math.ceil((seconds * sampleRate) / block) * block);
      for (let at = 0; at < out.length; at += block) {
        const left = out.subarray(at, at + block);
        synth.render([left, new Float32Array(block)]);
      }
      return out;
    } finally {
      synth.close();
    }
  }

  root.Player = Player;
  root.renderOffline = renderOffline;
})(this);
