// The real account service for the cloud backup tests: the program on a free
// loopback port with a fresh data folder, and devices connected to accounts
// the way a user connects one, through the My account pages and a connection
// code, without a browser.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const projectRoot = resolve(fileURLToPath(new URL('../..', import.meta.url)));

/** The service program of the build folder (VELLUMWISE_BUILD_DIR names another one than build/). */
export const serviceProgram = join(
  resolve(projectRoot, process.env.VELLUMWISE_BUILD_DIR || 'build'),
  'service',
  'vellumwise-account-service',
);

/**
 * Starts the service; `allowedOrigins` are page origins it takes requests from
 * besides the desktop program's. It serves `dataDir` when given (the caller's
 * to remove), else a fresh folder that `close` removes.
 * @param {{ allowedOrigins?: string[], dataDir?: string }} [options]
 * @returns {Promise<{ origin: string, output: () => string, close: () => Promise<void> }>}
 */
export async function startService({ allowedOrigins = [], dataDir } = {}) {
  const data = dataDir ?? (await mkdtemp(join(tmpdir(), 'vellumwise-service-test-')));
  const args = ['serve', '--listen', '127.0.0.1:0', '--data-dir', data];
  for (const origin of allowedOrigins) args.push('--allowed-origin', origin);
  const child = spawn(serviceProgram, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const origin = await new Promise((resolveOrigin, reject) => {
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const listening = /listening on (http:\/\/[0-9.]+:[0-9]+)/.exec(output);
      if (listening) resolveOrigin(listening[1]);
    });
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the account service exited with ${code}:\n${output}`)));
  });
  return {
    origin,
    /** What the program printed so far: its access log and any errors. */
    output: () => output,
    close: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await once(child, 'exit');
      }
      if (dataDir === undefined) await rm(data, { recursive: true, force: true });
    },
  };
}

/** The value of `name="form_token"` on a page of My account. */
function formToken(html) {
  const found = /name="form_token" value="([^"]+)"/.exec(html);
  if (!found) throw new Error(`no form token on the page:\n${html.slice(0, 400)}`);
  return found[1];
}

/** The cookies an answer sets, as one Cookie header's text. */
function cookiesOf(response) {
  return response.headers
    .getSetCookie()
    .map((line) => line.split(';')[0])
    .join('; ');
}

const form = (fields) => new URLSearchParams(fields).toString();
const formHeaders = (cookie) => ({ 'Content-Type': 'application/x-www-form-urlencoded', Cookie: cookie });

/**
 * A connection code for the account of `email` from its My account page: the
 * account is signed up when `signUp` is set, else signed in.
 * @param {string} origin
 * @param {string} email
 * @param {{ signUp?: boolean }} [options]
 */
export async function connectionCode(origin, email, { signUp = true } = {}) {
  const password = 'a long enough password';
  const page = signUp ? 'signup' : 'signin';
  const blank = await fetch(`${origin}/account${signUp ? '/signup' : ''}`);
  const formCookie = cookiesOf(blank);
  const entered = await fetch(`${origin}/account/${page}`, {
    method: 'POST',
    redirect: 'manual',
    headers: formHeaders(formCookie),
    body: form({ email, password, form_token: formToken(await blank.text()) }),
  });
  const session = cookiesOf(entered);
  if (!session.includes('vw_session=')) throw new Error(`could not ${page} as ${email}: ${entered.status}`);
  const account = await fetch(`${origin}/account`, { headers: { Cookie: session } });
  const shown = await fetch(`${origin}/account/code`, {
    method: 'POST',
    headers: formHeaders(session),
    body: form({ form_token: formToken(await account.text()) }),
  });
  const code = /data-code>([^<]+)</.exec(await shown.text());
  if (!code) throw new Error('My account showed no connection code');
  return code[1].trim();
}

/**
 * Connects one more device to the account of `email` (made on first use).
 * @param {string} origin
 * @param {string} email
 * @param {{ signUp?: boolean }} [options]
 * @returns {Promise<{ uid: string, email: string, token: string, headers: Record<string, string> }>}
 */
export async function connectDevice(origin, email, options) {
  const code = await connectionCode(origin, email, options);
  const issued = await fetch(`${origin}/api/premium/device`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ code }),
  });
  const { token } = await issued.json();
  const headers = { Authorization: `VellumwiseDevice ${token}` };
  const identity = await (await fetch(`${origin}/api/premium/device`, { headers })).json();
  return { uid: identity.uid, email, token, headers };
}
