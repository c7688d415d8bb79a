// Times the node subtitle parsers on the files bench_subtitle_parse wrote:
// each run reads the file as UTF-8 and parses it, like the C++ side.
//   node subtitle_parse_peers.mjs <peers-dir> <srt> <vtt> <ass> <runs>
// Prints one JSON object: medians in ms per format and parser, and the cue
// counts each parser found (a sanity check).
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';

const [peersDir, srtPath, vttPath, assPath, runsText] = process.argv.slice(2);
const runs = Number(runsText || 7);
const require = createRequire(path.join(path.resolve(peersDir), 'package.json'));

async function load(name) {
  const module = await import(pathToFileURL(require.resolve(name)).href);
  return module;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// One warm-up run, then `runs` timed ones.
function time(file, parse) {
  let count = parse(fs.readFileSync(file, 'utf8'));
  const samples = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    count = parse(fs.readFileSync(file, 'utf8'));
    samples.push(performance.now() - start);
  }
  return { ms: median(samples), cues: count };
}

const subtitle = await load('subtitle');
const SrtParser = (await load('srt-parser-2')).default;
const plussub = await load('@plussub/srt-vtt-parser');
const ass = await load('ass-compiler');

const parseSync = subtitle.parseSync ?? subtitle.default?.parseSync;
const plussubParse = plussub.parse ?? plussub.default?.parse;
const assParse = ass.parse ?? ass.default?.parse;

const result = { srt: {}, vtt: {}, ass: {} };
result.srt['subtitle'] = time(srtPath, (text) => parseSync(text).filter((n) => n.type === 'cue').length);
result.srt['srt-parser-2'] = time(srtPath, (text) => new SrtParser().fromSrt(text).length);
result.srt['@plussub/srt-vtt-parser'] = time(srtPath, (text) => plussubParse(text).entries.length);
result.vtt['@plussub/srt-vtt-parser'] = time(vttPath, (text) => plussubParse(text).entries.length);
result.vtt['subtitle'] = time(vttPath, (text) => parseSync(text).filter((n) => n.type === 'cue').length);
result.ass['ass-compiler'] = time(assPath, (text) => assParse(text).events.dialogue.length);

process.stdout.write(JSON.stringify(result) + '\n');
