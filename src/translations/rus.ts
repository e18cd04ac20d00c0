<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>AboutWindow</name>
    <message>
        <source>label.about.version</source>
        <translation>Версия</translation>
    </message>
    <message>
        <source>label.about_text_1</source>
        <translation>Kestrava — быстрый и надёжный VPN-клиент. Подробнее на нашем</translation>
    </message>
    <message>
        <source>label.about_text_2</source>
        <translation>сайте</translation>
    </message>
    <message>
        <source>label.about_text_copyright</source>
        <translation>© %1 Kestrava. Все права защищены.</translation>
    </message>
    <message>
        <source>label.check.update</source>
        <translation>Проверить обновление</translation>
    </message>
    <message>
        <source>label.checking.update</source>
        <translation>Идёт проверка обновления…</translation>
    </message>
</context>
<context>
    <name>ConfigWindow</name>
    <message>
        <source>action.cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>button.next</source>
        <translation>Далее</translation>
    </message>
    <message>
        <source>label.config.access_key</source>
        <translation>Ключ доступа</translation>
    </message>
    <message>
        <source>label.config.button.browse</source>
        <translation>Выбрать файл</translation>
    </message>
    <message>
        <source>label.config.button.save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>label.config.button_next</source>
        <translation>Далее</translation>
    </message>
    <message>
        <source>label.config.drug_n_drop</source>
        <translation>Перетащите файл для загрузки. Одновременно можно импортировать только один профиль.</translation>
    </message>
    <message>
        <source>label.config.find_key</source>
        <translation>Предоставьте ключ доступа</translation>
    </message>
    <message>
        <source>label.config.import_profile</source>
        <translation>Импорт профиля</translation>
    </message>
    <message>
        <source>label.config.name_profile</source>
        <translation>имя профиля</translation>
    </message>
    <message>
        <source>label.config.profiles</source>
        <translation>Профили</translation>
    </message>
    <message>
        <source>label.config.rename_profile</source>
        <translation>переименовать профиль</translation>
    </message>
    <message>
        <source>label.config.select_file</source>
        <translation>Выберите файл</translation>
    </message>
    <message>
        <source>label.config.start_ss</source>
        <translation>Чтобы подключиться к VPN, скопируйте и вставьте сюда ключ доступа от вашего VPN-провайдера. Ключ начинается с ssconf://</translation>
    </message>
    <message>
        <source>label.config.upload_file</source>
        <translation>Загрузить файл</translation>
    </message>
    <message>
        <source>label.config.url</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>label.edit.profile</source>
        <translation>Редактировать профиль</translation>
    </message>
    <message>
        <source>label.enter.password</source>
        <translation>Введите пароль</translation>
    </message>
    <message>
        <source>label.enter.username</source>
        <translation>Введите логин</translation>
    </message>
    <message>
        <source>warning.msg.fail_conn_to_server</source>
        <translation>Нет ключа доступа?</translation>
    </message>
</context>
<context>
    <name>MenuPopup</name>
    <message>
        <source>label.menu</source>
        <translation>Меню</translation>
    </message>
    <message>
        <source>label.menu.about</source>
        <translation>О нас</translation>
    </message>
    <message>
        <source>label.menu.rate_us</source>
        <translation>Оцените нас</translation>
    </message>
    <message>
        <source>label.menu.settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>label.menu.support</source>
        <translation>Поддержка</translation>
    </message>
</context>
<context>
    <name>NewVersionDialog</name>
    <message>
        <source>message.you_have_actual_version</source>
        <translation>У Вас установлена актуальная версия</translation>
    </message>
    <message>
        <source>title.you_have_actual_version</source>
        <translation>Проверка обновления</translation>
    </message>
</context>
<context>
    <name>ProfileWidget</name>
    <message>
        <source>label.edit</source>
        <translation>Редактировать</translation>
    </message>
    <message>
        <source>label.profile.activating</source>
        <translation>Активация</translation>
    </message>
    <message>
        <source>label.profile.active</source>
        <translation>Активно</translation>
    </message>
    <message>
        <source>label.profile.cancel</source>
        <translation>Отменить</translation>
    </message>
    <message>
        <source>label.profile.connect</source>
        <translation>Подключиться</translation>
    </message>
    <message>
        <source>label.profile.disconnect</source>
        <translation>Отключить</translation>
    </message>
    <message>
        <source>label.profile.disconnecting</source>
        <translation>Отключение</translation>
    </message>
    <message>
        <source>label.profile.is_not_active</source>
        <translation>Деактивация</translation>
    </message>
    <message>
        <source>label.profile.not_active</source>
        <translation>Не активен</translation>
    </message>
    <message>
        <source>label.profile.remove</source>
        <translation>Удалить</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>label.day</source>
        <translation>день</translation>
    </message>
    <message>
        <source>label.days</source>
        <translation>Дни</translation>
    </message>
    <message>
        <source>label.disconnect_before_change_setting</source>
        <translation>Отключитесь от VPN, прежде чем менять эту настройку</translation>
    </message>
    <message>
        <source>label.incorrect_domain_format</source>
        <translation>Неверный формат домена</translation>
    </message>
    <message>
        <source>label.msg.confitm</source>
        <translation>Подтверждение</translation>
    </message>
    <message>
        <source>label.msg.del_conn</source>
        <translation>Вы действительно хотите удалить этот профиль?</translation>
    </message>
    <message>
        <source>label.msg.del_file</source>
        <translation>Не удалось удалить файл '%1'</translation>
    </message>
    <message>
        <source>label.msg.connection_dropped</source>
        <translation>Сервер перестал отвечать. Проверьте подключение к интернету; если оно работает, спросите администратора, запущен ли VPN-сервер.</translation>
    </message>
    <message>
        <source>label.msg.fail_conn_proto</source>
        <translation>Не удалось подключиться по протоколу %1, файл %2!</translation>
    </message>
    <message>
        <source>label.msg.helper_refused</source>
        <translation>Служба VPN отклонила подключение: %1</translation>
    </message>
    <message>
        <source>label.msg.credentials_needed</source>
        <translation>Для профиля %1 нужны имя пользователя и пароль. Введите их на странице «Редактировать профиль» и подключитесь снова.</translation>
    </message>
    <message>
        <source>label.msg.tap_profile</source>
        <translation>Профиль %1 рассчитан на устройство TAP. Эта система подключается только через устройства TUN: попросите у администратора сервера профиль для TUN.</translation>
    </message>
    <message>
        <source>label.msg.auth_refused</source>
        <translation>Сервер отклонил имя пользователя или пароль. Проверьте их на странице «Редактировать профиль» и подключитесь снова.</translation>
    </message>
    <message>
        <source>label.msg.key_passphrase</source>
        <translation>Закрытый ключ защищён паролем, который это приложение не может запросить.</translation>
    </message>
    <message>
        <source>label.msg.one_time_code</source>
        <translation>Профиль при каждом подключении запрашивает одноразовый код, который это приложение не может запросить.</translation>
    </message>
    <message>
        <source>label.msg.refused_line</source>
        <translation>Удалите эту строку из профиля или попросите у администратора сервера профиль без неё.</translation>
    </message>
    <message>
        <source>label.msg.tls_failed</source>
        <translation>Не удалось согласовать TLS с сервером.</translation>
    </message>
    <message>
        <source>label.msg.no_server_answered</source>
        <translation>Не удалось связаться ни с одним сервером профиля: %1. Проверьте подключение к интернету; если оно работает, спросите администратора, запущен ли VPN-сервер.</translation>
    </message>
    <message>
        <source>label.msg.server_refused</source>
        <translation>%1 — подключение отклонено</translation>
    </message>
    <message>
        <source>label.msg.server_silent</source>
        <translation>%1 — нет ответа</translation>
    </message>
    <message>
        <source>label.msg.server_unresolved</source>
        <translation>%1 — имя сервера не найдено</translation>
    </message>
    <message>
        <source>label.msg.server_unreachable</source>
        <translation>%1 — сеть недоступна</translation>
    </message>
    <message>
        <source>label.msg.server_tls_failed</source>
        <translation>%1 — не удалось согласовать TLS</translation>
    </message>
    <message>
        <source>label.msg.servers_more</source>
        <translation>и ещё %1</translation>
    </message>
    <message>
        <source>label.msg.openvpn_ended</source>
        <translation>OpenVPN остановился: %1</translation>
    </message>
    <message>
        <source>label.msg.dns_step_failed</source>
        <translation>Не удалось настроить DNS этого компьютера для VPN: системные настройки сети не ответили вовремя. Подключитесь снова; если ошибка повторится, перезагрузите компьютер.</translation>
    </message>
    <message>
        <source>label.msg.lone_tls_failed</source>
        <translation>Не удалось согласовать TLS с сервером %1: сертификаты или ключи профиля не подходят к серверу. Попросите у администратора сервера актуальный профиль.</translation>
    </message>
    <message>
        <source>label.msg.lone_unreachable</source>
        <translation>Из сети этого компьютера нет маршрута к серверу %1. Проверьте подключение к интернету; если у сервера адрес IPv6, а в этой сети нет IPv6, попросите у администратора сервера адрес IPv4.</translation>
    </message>
    <message>
        <source>label.msg.pushed_refused</source>
        <translation>Сервер %1 прислал настройки, которые профиль не разрешает. Попросите администратора сервера изменить их на сервере или дать профиль, который их разрешает.</translation>
    </message>
    <message>
        <source>label.msg.openvpn_said</source>
        <translation>Сообщение OpenVPN: %1</translation>
    </message>
    <message>
        <source>label.msg.server_pushed_refused</source>
        <translation>%1 — настройки отклонены</translation>
    </message>
    <message>
        <source>label.msg.route_not_added</source>
        <translation>Сервер %1 прислал маршрут, который этот компьютер не смог добавить: %2. Попросите администратора сервера исправить этот маршрут на сервере.</translation>
    </message>
    <message>
        <source>label.msg.route_not_added_unnamed</source>
        <translation>Сервер %1 прислал маршрут, который этот компьютер не смог добавить. Попросите администратора сервера исправить маршруты, которые присылает сервер.</translation>
    </message>
    <message>
        <source>label.msg.server_unreadable</source>
        <translation>%1 — его сообщение не удалось прочитать</translation>
    </message>
    <message>
        <source>label.msg.server_no_settings</source>
        <translation>%1 — не прислал настройки</translation>
    </message>
    <message>
        <source>label.msg.server_try_ended</source>
        <translation>%1 — прервано (%2)</translation>
    </message>
    <message>
        <source>label.msg.lone_unreadable</source>
        <translation>Сервер %1 отклонил подключение или не прислал настройки: OpenVPN не смог прочитать его сообщение, в нём есть недопустимые символы. Попросите администратора сервера проверить сообщения, которые присылает сервер, например причину отказа.</translation>
    </message>
    <message>
        <source>label.msg.lone_no_settings</source>
        <translation>Сервер %1 не прислал настройки после установки соединения. Спросите у администратора сервера, выдаёт ли сервер настройки этому профилю.</translation>
    </message>
    <message>
        <source>label.msg.lone_try_ended</source>
        <translation>OpenVPN прервал подключение к серверу %1 (%2). Подключитесь снова; если это повторится, обратитесь к администратору сервера.</translation>
    </message>
    <message>
        <source>label.msg.profile_route_not_added</source>
        <translation>Строка профиля «%1» задаёт маршрут, который этот компьютер не смог добавить: %2. Исправьте строку на странице «Редактировать профиль» или попросите исправленный профиль у того, кто его дал.</translation>
    </message>
    <message>
        <source>label.msg.stopped_here</source>
        <translation>VPN остановился на этом компьютере: завершился процесс OpenVPN или служба VPN, сервер тут ни при чём. Подключитесь снова; если это повторится, перезагрузите компьютер.</translation>
    </message>
    <message>
        <source>label.msg.server_closed</source>
        <translation>Сервер %1 закрыл соединение. Подключитесь снова; если это повторится, спросите у администратора сервера о причине.</translation>
    </message>
    <message>
        <source>label.msg.refused_by_server</source>
        <translation>Сервер %1 отклонил подключение, не указав причину. Спросите у администратора сервера, может ли этот профиль подключаться.</translation>
    </message>
    <message>
        <source>label.msg.refused_by_server_why</source>
        <translation>Сервер %1 отклонил подключение по причине, указанной ниже. Попросите администратора сервера изменить настройки сервера или профиль.</translation>
    </message>
    <message>
        <source>label.msg.server_said</source>
        <translation>Сообщение сервера: %1</translation>
    </message>
    <message>
        <source>label.msg.compression_differs</source>
        <translation>Не удалось прочитать данные от сервера %1: сжатие в профиле не совпадает со сжатием на сервере. Попросите у администратора сервера профиль с настройками сжатия сервера.</translation>
    </message>
    <message>
        <source>label.msg.data_unreadable</source>
        <translation>Не удалось прочитать данные от сервера %1. Попросите у администратора сервера профиль, подходящий к настройкам сервера.</translation>
    </message>
    <message>
        <source>label.split_tunneling_error</source>
        <translation>Не удалось включить раздельное туннелирование</translation>
    </message>
    <message>
        <source>label.the_domain_was_added_earlier</source>
        <translation>Этот домен уже был добавлен</translation>
    </message>
    <message>
        <source>message.warning.reconnect</source>
        <translation>Профиль последнего подключения не найден.\nВыберите профиль и подключитесь снова.</translation>
    </message>
    <message>
        <source>question.service_installed</source>
        <translation>Служба VPN установлена</translation>
    </message>
    <message>
        <source>question.service_not_detected_install_now</source>
        <translation>Служба VPN не установлена. Установить сейчас?</translation>
    </message>
    <message>
        <source>question.tap_not_detected_install_now</source>
        <translation>TAP-адаптер не установлен. Установить сейчас?</translation>
    </message>
    <message>
        <source>title.exit_confirmation</source>
        <translation>Подтверждение</translation>
    </message>
    <message>
        <source>warning.can_not_get_connection_info</source>
        <translation>Не удалось получить данные подключения из ключа доступа</translation>
    </message>
    <message>
        <source>warning.confirm_exit</source>
        <translation>Вы действительно хотите завершить работу %1?</translation>
    </message>
    <message>
        <source>warning.connection.same.name.alr.exist</source>
        <translation>Профиль с таким именем уже существует</translation>
    </message>
    <message>
        <source>warning.copy.file</source>
        <translation>Не удалось скопировать файл!</translation>
    </message>
    <message>
        <source>warning.credentials.invalid</source>
        <translation>Имя пользователя и пароль могут содержать любые символы, кроме переносов строк и других управляющих символов, и каждый не длиннее 254 байт.</translation>
    </message>
    <message>
        <source>warning.determinate.protocol</source>
        <translation>Не удалось определить протокол в файле!</translation>
    </message>
    <message>
        <source>warning.file.same.name.alr.exist</source>
        <translation>Файл с таким именем уже существует</translation>
    </message>
    <message>
        <source>warning.have_not_create_dir</source>
        <translation>Не удалось создать папку профилей</translation>
    </message>
    <message>
        <source>warning.link.ipv6</source>
        <translation>Сервер ссылки %1 задан адресом IPv6, который не поддерживается. Используйте ссылку с адресом IPv4 или именем узла.</translation>
    </message>
    <message>
        <source>warning.link.option</source>
        <translation>Ссылка требует %1, что не поддерживается.</translation>
    </message>
    <message>
        <source>warning.link.server</source>
        <translation>Для сервера ссылки «%1» нужны имя узла и порт от 1 до 65535.</translation>
    </message>
    <message>
        <source>warning.link.ss_form</source>
        <translation>Этот ключ ss:// записан в форме, которая не читается: метод и пароль должны стоять перед сервером в кодировке Base64, как в ss://BASE64(метод:пароль)@узел:порт (SIP002); без кодирования их могут нести только ключи шифров 2022. Ключи, целиком закодированные в Base64, не читаются.</translation>
    </message>
    <message>
        <source>warning.link.ss_password</source>
        <translation>Такие ключи Shadowsocks не поддерживаются: в их пароле нет «:».</translation>
    </message>
    <message>
        <source>warning.link.unreadable</source>
        <translation>Не удалось прочитать ключ доступа. Поддерживаются ключи, начинающиеся с ss://, vless:// или ssconf://.</translation>
    </message>
    <message>
        <source>warning.name.invalid</source>
        <translation>Имя не может быть пустым и не может содержать пробелы и знаки препинания, кроме «-» и «_».</translation>
    </message>
    <message>
        <source>warning.profile.encoding</source>
        <translation>Профиль сохранён в кодировке %1, которая не поддерживается. Сохраните его в UTF-8 и импортируйте снова.</translation>
    </message>
    <message>
        <source>warning.profile.file</source>
        <translation>Профиль ссылается на файл «%1», который не удаётся прочитать. Положите его обычным файлом в папку профиля или, если профиль обходится без него, удалите строку, которая его называет, и импортируйте профиль снова.</translation>
    </message>
    <message>
        <source>warning.profile.file_too_large</source>
        <translation>Профиль ссылается на файл «%1», который слишком велик: файл, указанный в профиле, может занимать не больше %2 МиБ.</translation>
    </message>
    <message>
        <source>warning.profile.is_link</source>
        <translation>Это ссылка %1, а не файл профиля. Ключи доступа (ss://, vless://, ssconf://) вставляются в поле «Ключ доступа» на вкладке «URL».</translation>
    </message>
    <message>
        <source>warning.profile.lines_missing</source>
        <translation>В профиле OpenVPN нет обязательных строк: %1. Добавьте их и импортируйте профиль снова.</translation>
    </message>
    <message>
        <source>warning.remove.connected</source>
        <translation>Отключитесь от этого профиля, прежде чем удалять его.</translation>
    </message>
    <message>
        <source>warning.service_install_error</source>
        <translation>Не удалось установить службу VPN</translation>
    </message>
    <message>
        <source>warning.tap_install_error</source>
        <translation>Не удалось установить TAP-адаптер</translation>
    </message>
    <message>
        <source>warning.tap_installed</source>
        <translation>TAP-адаптер установлен</translation>
    </message>
    <message>
        <source>warning.unknown.error</source>
        <translation>Неизвестная ошибка.</translation>
    </message>
    <message>
        <source>warning.update.compressed</source>
        <translation>Обновление остановлено: сервер прислал образ в сжатом виде, а принимается только несжатый.</translation>
    </message>
    <message>
        <source>warning.update.download_failed</source>
        <translation>Обновление остановлено: не удалось загрузить образ.</translation>
    </message>
    <message>
        <source>warning.update.image_refused</source>
        <translation>Обновление остановлено: загруженный образ не прошёл проверку.</translation>
    </message>
    <message>
        <source>warning.update.redirected</source>
        <translation>Обновление остановлено: сервер перенаправил загрузку на другой адрес, а перенаправления не выполняются.</translation>
    </message>
    <message>
        <source>warning.update.too_large</source>
        <translation>Обновление остановлено: образ больше %1 ГиБ.</translation>
    </message>
    <message>
        <source>warning.update.untrusted_server</source>
        <translation>Обновление остановлено: сертификат сервера обновлений не вызывает доверия.</translation>
    </message>
    <message>
        <source>warning.update.will_close</source>
        <translation>Приложение будет закрыто.</translation>
    </message>
    <message>
        <source>warning.vpn_is_connected_confirm_exit</source>
        <translation>Вы действительно хотите завершить работу %1? VPN-соединение будет разорвано</translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>button.add_app</source>
        <translation>Добавить приложение</translation>
    </message>
    <message>
        <source>label.applications_dd</source>
        <translation>Приложения</translation>
    </message>
    <message>
        <source>label.disable_vpn_for_apps</source>
        <translation>Отключить VPN для этих приложений</translation>
    </message>
    <message>
        <source>label.disable_vpn_for_urls</source>
        <translation>Отключить VPN для этих сайтов</translation>
    </message>
    <message>
        <source>label.enable_vpn_for_apps</source>
        <translation>Использовать VPN только для этих приложений</translation>
    </message>
    <message>
        <source>label.enable_vpn_for_urls</source>
        <translation>Использовать VPN только для этих сайтов</translation>
    </message>
    <message>
        <source>label.lang.lang</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>label.menu.settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>label.settings.autorun</source>
        <translation>Автозапуск</translation>
    </message>
    <message>
        <source>label.settings.autostart</source>
        <translation>Только запускать приложение</translation>
    </message>
    <message>
        <source>label.settings.launchapp</source>
        <translation>Запускать Kestrava при входе в систему</translation>
    </message>
    <message>
        <source>label.settings.reconnect</source>
        <translation>Запускать и подключаться к последнему профилю</translation>
    </message>
    <message>
        <source>label.web_sites_dd</source>
        <translation>Сайты</translation>
    </message>
    <message>
        <source>label.website_search</source>
        <translation>Введите домен</translation>
    </message>
    <message>
        <source>title.applications</source>
        <translation>Приложения</translation>
    </message>
    <message>
        <source>title.split.tunneling</source>
        <translation>Раздельное туннелирование</translation>
    </message>
    <message>
        <source>title.website</source>
        <translation>Сайты</translation>
    </message>
</context>
<context>
    <name>SplitBrowseApp</name>
    <message>
        <source>label.split.add.apps</source>
        <translation>Добавить приложения</translation>
    </message>
    <message>
        <source>label.split.add.selected</source>
        <translation>Добавить выбранные</translation>
    </message>
    <message>
        <source>label.split.browse.apps</source>
        <translation>Обзор</translation>
    </message>
</context>
<context>
    <name>SupportWindow</name>
    <message>
        <source>label.supp.qust1</source>
        <translation>По всем вопросам, связанным с приложением, пишите на электронную почту</translation>
    </message>
    <message>
        <source>label.supp.qust2</source>
        <translation>Мы поможем вам настроить соединение и решить проблему.</translation>
    </message>
    <message>
        <source>label.supp.support</source>
        <translation>Поддержка</translation>
    </message>
</context>
<context>
    <name>UIMessage</name>
    <message>
        <source>action.cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>action.no</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>action.ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>action.yes</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>title.error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>title.information</source>
        <translation>Информация</translation>
    </message>
    <message>
        <source>title.question</source>
        <translation>Вопрос</translation>
    </message>
    <message>
        <source>title.warning</source>
        <translation>Предупреждение</translation>
    </message>
</context>
<context>
    <name>UpdateWindow</name>
    <message>
        <source>action.cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>button.install</source>
        <translation>Установить сейчас</translation>
    </message>
    <message>
        <source>label.new_version_detected</source>
        <translation>Найдена новая версия! Хотите установить?</translation>
    </message>
    <message>
        <source>label.recommendations_to_update</source>
        <translation>Для повышения производительности %1 рекомендуем обновить программу</translation>
    </message>
    <message>
        <source>label.update.apple</source>
        <translation>Обновить приложение можно также через Mac App Store</translation>
    </message>
    <message>
        <source>label.update.important</source>
        <translation>Доступно новое важное обновление</translation>
    </message>
    <message>
        <source>label.update.improved</source>
        <translation>Для улучшения работы Kestrava мы рекомендуем вам обновить приложение</translation>
    </message>
    <message>
        <source>label.update.microsoft</source>
        <translation>Обновить приложение можно также через Microsoft Store</translation>
    </message>
    <message>
        <source>label.update.new.version</source>
        <translation>Доступна новая версия</translation>
    </message>
    <message>
        <source>label.update.progress</source>
        <translation>Выполняется загрузка</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>action.close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>action.connect</source>
        <translation>Подключиться</translation>
    </message>
    <message>
        <source>action.disconnect</source>
        <translation>Отключиться</translation>
    </message>
    <message>
        <source>action.disconnecting</source>
        <translation>Отключение</translation>
    </message>
    <message>
        <source>action.show_application</source>
        <translation>Показать приложение</translation>
    </message>
    <message>
        <source>label.connected</source>
        <translation>Подключено</translation>
    </message>
    <message>
        <source>label.connecting</source>
        <translation>Подключение</translation>
    </message>
    <message>
        <source>label.disconnected</source>
        <translation>Отключено</translation>
    </message>
    <message>
        <source>label.disconnecting</source>
        <translation>Отключение</translation>
    </message>
</context>
</TS>
