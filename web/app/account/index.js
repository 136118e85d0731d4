// Account connection: importing this module registers the account page, its
// actions (the top bar's account button among them) and the account switch,
// and starts the account connection when the page boots.
import { startReaderAccess } from '../../lib/reader-access.js';
import { registerActions, registerHooks, registerPage } from '../registry.js';
import { accountActions, premiumPage } from './account-page.js';
import { selectAccountWorkspace } from './account-switch.js';

registerPage('premium', premiumPage);
registerActions(accountActions);
registerHooks({ startReaderAccess, selectAccountWorkspace });
