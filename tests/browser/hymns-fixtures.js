// The hymn tests' account service: the real program on a free loopback port
// with a fresh data folder holding short recordings (a tone encoded with
// opusenc), a device connected through its My account forms, and the build
// settings module that points the page at it. Shared by the browser tests and
// the benchmark.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { buildDir } from './harness.js';

const run = promisify(execFile);
const serviceProgram = join(buildDir, 'service', 'vellumwise-account-service');
const productionSettings = JSON.parse(await readFile(new URL('../../config/build-settings.json', import.meta.url), 'utf8'));

/** Four seconds of a quiet tone as 16-bit mono WAV, 48 kHz. */
function toneWav() {
  const rate = 48000;
  const samples = Buffer.alloc(rate * 4 * 2);
  for (let i = 0; i < rate * 4; i += 1) samples.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + samples.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(samples.length, 40);
  return Buffer.concat([header, samples]);
}

/**
 * The account service on a free loopback port with a fresh data folder holding
 * the recordings of hymns 7 and 9, taking requests from the app's page origin.
 * @param {string} pageOrigin
 */
export async function startService(pageOrigin) {
  const data = await mkdtemp(join(tmpdir(), 'vellumwise-hymns-test-'));
  const recordings = join(data, 'recordings');
  await mkdir(recordings);
  await writeFile(join(data, 'tone.wav'), toneWav());
  for (const number of ['07', '9']) {
    await run('opusenc', ['--quiet', join(data, 'tone.wav'), join(recordings, `${number}.opus`)]);
  }
  const dataDir = join(data, 'service');
  await run(serviceProgram, ['import-hymns', '--from', recordings, '--data-dir', dataDir]);
  const child = spawn(serviceProgram, ['serve', '--listen', '127.0.0.1:0', '--data-dir', dataDir, '--allowed-origin', pageOrigin], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const origin = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const listening = /listening on (http:\/\/[0-9.]+:[0-9]+)/.exec(output);
      if (listening) resolve(listening[1]);
    });
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the account service exited with ${code}:\n${output}`)));
  });
  return {
    origin,
    mediaKey: async () => (await readFile(join(dataDir, 'media-key'), 'utf8')).trim(),
    close: async () => {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await once(child, 'exit');
      }
      await rm(data, { recursive: true, force: true });
    },
  };
}

/** Signs up through the service's My account forms and connects a device; its token. */
export async function connectDevice(origin) {
  const cookies = new Map();
  const send = async (path, form) => {
    const cookie = [...cookies].map(([name, value]) => `${name}=${value}`).join('; ');
    const response = await fetch(`${origin}${path}`, {
      method: form ? 'POST' : 'GET',
      redirect: 'manual',
      headers: { cookie, ...(form ? { 'content-type': 'application/x-www-form-urlencoded' } : {}) },
      body: form ? new URLSearchParams(form).toString() : undefined,
    });
    for (const line of response.headers.getSetCookie()) {
      const [pair] = line.split(';');
      const [name, value] = pair.split('=');
      cookies.set(name, value);
    }
    return response.text();
  };
  const formToken = (page) => /name="form_token" value="([0-9a-f]{64})"/.exec(page)[1];
  await send('/account/signup', {
    form_token: formToken(await send('/account/signup')),
    email: 'listener@example.com',
    password: 'correct horse battery',
  });
  const coded = await send('/account/code', { form_token: formToken(await send('/account')) });
  const code = /data-code>([A-Z2-9]{4}-[A-Z2-9]{4})</.exec(coded)[1];
  const connected = await fetch(`${origin}/api/premium/device`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ code }),
  });
  return (await connected.json()).token;
}

/** The build settings module with the account and media origins at `origin`. */
export function settingsModule(origin) {
  const settings = {
    ...productionSettings,
    accountOrigin: origin,
    accountPreviewOrigin: origin,
    mediaOrigin: origin,
    mediaMirrorOrigin: origin,
  };
  return Object.entries(settings)
    .map(([name, value]) => `export const ${name} = ${JSON.stringify(value)};\n`)
    .join('');
}
