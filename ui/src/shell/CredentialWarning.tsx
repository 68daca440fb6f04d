import { useTranslate } from '../i18n';
import { useInstanceRecords, useInstanceRecordsState } from '../instanceRecords';

/**
 * Stays on screen while the credential store refuses or fails: the record
 * store never puts a secret into local storage instead, so until the store
 * works again the latest changes exist only in this window. Secrets that an
 * earlier version left in local storage in plain text stay there until they
 * can be moved, and the warning says so rather than that nothing is in plain
 * text.
 */
export function CredentialWarning() {
  const t = useTranslate();
  const { problems } = useInstanceRecords();
  const state = useInstanceRecordsState();
  if (problems.length === 0) {
    return null;
  }
  return (
    <div className="credential-warnings">
      {problems.includes('store-failed') && (
        <div className="credential-warning" role="alert">
          <strong>{t('app.this_instance_could_not_be_saved_securely')}</strong>{' '}
          {t('app.the_system_credential_store_is_locked_or_unavailable_no_secret_was_written_in_plain_text')}
          <button type="button" onClick={() => void state?.retryWrite()}>
            {t('app.retry')}
          </button>
        </div>
      )}
      {problems.includes('migration-failed') && (
        <div className="credential-warning" role="alert">
          <strong>{t('app.saved_secrets_could_not_be_moved_into_the_system_credential_store')}</strong>{' '}
          {t(
            'app.the_system_credential_store_is_locked_or_unavailable_they_are_still_stored_as_before_unencrypted_in_this_app_s_local_data_and_no_change_was_saved',
          )}
          <button type="button" onClick={() => void state?.retryWrite()}>
            {t('app.retry')}
          </button>
        </div>
      )}
      {problems.includes('records-set-aside') && (
        <div className="credential-warning" role="alert">
          <strong>{t('app.some_saved_instances_could_not_be_read_and_are_not_shown')}</strong>{' '}
          {t('app.a_copy_of_the_saved_list_is_kept_in_this_app_s_local_data')}
        </div>
      )}
      {problems.includes('read-failed') && (
        <div className="credential-warning" role="alert">
          <strong>{t('app.saved_secrets_could_not_be_read_from_the_system_credential_store')}</strong>{' '}
          {t('app.they_are_kept_unchanged_restart_the_app_once_the_credential_store_is_unlocked')}
        </div>
      )}
    </div>
  );
}
