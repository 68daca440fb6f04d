// What the model form shows and the model screen's operations use for the
// chosen provider on a target: its auth option, its sign-in plan, whether a
// credential or a base URL is asked for, and the models a save sends.
import type { RemoteQuorvaneConnectionRequest } from '../../bridge';
import {
  baseUrlRule,
  buildOAuthLoginPlan,
  buildRemoteAuthTunnel,
  credentialRequired,
  CUSTOM_PROVIDER_ID,
  findModelProvider,
  type ModelAuthOption,
  type ModelProviderEntry,
  type ModelProviderForm,
  type OAuthLoginPlan,
  type RemoteAuthTunnel,
  resolveAuthOption,
  usesRemoteAuthTunnel,
} from '../../catalogs';
import { formOf, type ModelForms } from '../../configForms/forms';

/** Where the screen's commands go, read when an operation starts. */
export interface ModelsTarget {
  /** "vps" for a remote host. */
  installType: 'local' | 'vps';
  /** The host every command carries; none for this machine. */
  remote: RemoteQuorvaneConnectionRequest | undefined;
  /** The record shown (dashboard); none in the wizard, where no record exists yet. */
  recordId: string | undefined;
}

/** What the form shows and the operations use for the chosen provider. */
export interface ProviderView {
  provider: ModelProviderEntry;
  form: ModelProviderForm;
  option: ModelAuthOption;
  plan: OAuthLoginPlan | undefined;
  needsCredential: boolean;
  /** The form's base URL, trimmed. */
  baseUrl: string;
  /**
   * How the base URL shows: an input for the custom provider and for every
   * option without an endpoint of its own, a read-only endpoint line
   * otherwise, nothing without one.
   */
  baseUrlField: 'input' | 'endpoint' | 'none';
  /** A save cannot go without a base URL (see `baseUrlRule`); for the others an empty input is left to the gateway. */
  baseUrlRequired: boolean;
  /**
   * Whether the save writes the provider's own entry: whenever there is a
   * base URL. Without one the gateway uses what it knows of the provider.
   */
  writesProviderConfig: boolean;
  /** The remote sign-in's tunnel, when the instance is remote and the option signs in through the local browser. */
  tunnel: RemoteAuthTunnel | undefined;
  /**
   * The option is applied without a credential and without a sign-in to
   * check (gcloud ADC, the AWS credential chain): the save is confirmed
   * with the gateway afterwards.
   */
  confirmAfterSave: boolean;
}

export function providerView(models: ModelForms, target: Pick<ModelsTarget, 'installType' | 'remote'>): ProviderView {
  const provider = findModelProvider(models.providerId);
  const form = formOf(models, provider.id);
  const option = resolveAuthOption(provider, form.authOptionId);
  const plan = buildOAuthLoginPlan(provider, option);
  const baseUrl = form.baseUrl.trim();
  const rule = baseUrlRule(provider, option.id);
  const ownsEndpoint = provider.id !== CUSTOM_PROVIDER_ID && rule === 'endpoint';
  const tunnelApplies =
    target.installType === 'vps' && plan !== undefined && usesRemoteAuthTunnel(option, plan) && (target.remote?.host?.trim() ?? '') !== '';
  return {
    provider,
    form,
    option,
    plan,
    needsCredential: credentialRequired(option),
    baseUrl,
    baseUrlField: !ownsEndpoint ? 'input' : baseUrl !== '' ? 'endpoint' : 'none',
    baseUrlRequired: rule !== 'known',
    writesProviderConfig: baseUrl !== '',
    tunnel: tunnelApplies ? buildRemoteAuthTunnel(option, plan, target.remote) : undefined,
    confirmAfterSave: plan === undefined && option.mode === 'oauth' && !credentialRequired(option),
  };
}

/** The models a save sends: the provider's chosen catalog models in catalog order, then the other chosen ids. */
export function modelsToSave(provider: ModelProviderEntry, selected: readonly string[]): { id: string; name: string }[] {
  const catalog = provider.models.filter((model) => selected.includes(model.id)).map(({ id, name }) => ({ id, name }));
  const catalogIds = new Set(provider.models.map((model) => model.id));
  const others = selected.filter((id) => !catalogIds.has(id)).map((id) => ({ id, name: id }));
  return [...catalog, ...others];
}
