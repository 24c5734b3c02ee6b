<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>ClassScreen</name>
    <message>
        <source>Скрыть результаты</source>
        <translation>Hide results</translation>
    </message>
    <message>
        <source>Показать результаты</source>
        <translation>Show results</translation>
    </message>
    <message>
        <source>Вокстал (экран)</source>
        <translation>Voxtal (class screen)</translation>
    </message>
    <message>
        <source>Голосуйте с телефона:</source>
        <translation>Vote from your phone:</translation>
    </message>
    <message>
        <source>QR-код адреса для голосования</source>
        <translation>QR code of the voting address</translation>
    </message>
    <message>
        <source>Результаты скрыты</source>
        <translation>Results hidden</translation>
    </message>
    <message>
        <source>Голосов: %1</source>
        <translation>Votes: %1</translation>
    </message>
    <message>
        <source>Голосование с телефонов недоступно: порт %1 занят.</source>
        <translation>Voting from phones is unavailable: port %1 is in use.</translation>
    </message>
    <message>
        <source>Компьютеры учеников не могут голосовать: порт %1 занят.</source>
        <translation>Pupils&apos; computers cannot vote: port %1 is in use.</translation>
    </message>
    <message>
        <source>Показать на экране</source>
        <translation>Show on screen</translation>
    </message>
    <message>
        <source>Компьютеры учеников: %1</source>
        <translation>Pupils&apos; computers: %1</translation>
    </message>
    <message>
        <source>Голосование закрыто</source>
        <translation>Voting is closed</translation>
    </message>
    <message>
        <source>Голосование закроется через %1</source>
        <translation>Voting closes in %1</translation>
    </message>
</context>
<context>
    <name>CommentsWindow</name>
    <message>
        <source>Комментарии учеников (%1)</source>
        <translation>Pupils&apos; comments (%1)</translation>
    </message>
</context>
<context>
    <name>Config</name>
    <message>
        <source>Все классно!</source>
        <translation>Great!</translation>
    </message>
    <message>
        <source>Нормально.</source>
        <translation>OK.</translation>
    </message>
    <message>
        <source>Так себе...</source>
        <translation>So-so...</translation>
    </message>
</context>
<context>
    <name>Files</name>
    <message>
        <source>нет доступа</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>папка не найдена</source>
        <translation>folder not found</translation>
    </message>
    <message>
        <source>в пути есть файл вместо папки</source>
        <translation>a file stands in the path where a folder should be</translation>
    </message>
    <message>
        <source>это папка, а не файл</source>
        <translation>this is a folder, not a file</translation>
    </message>
    <message>
        <source>на диске нет места</source>
        <translation>no space left on the disk</translation>
    </message>
    <message>
        <source>диск только для чтения</source>
        <translation>the disk is read-only</translation>
    </message>
    <message>
        <source>это не обычный файл</source>
        <translation>this is not a regular file</translation>
    </message>
</context>
<context>
    <name>Grades</name>
    <message>
        <source>Отлично</source>
        <translation>Excellent</translation>
    </message>
    <message>
        <source>Отлично (5)</source>
        <translation>Excellent (5)</translation>
    </message>
    <message>
        <source>Хорошо</source>
        <translation>Good</translation>
    </message>
    <message>
        <source>Хорошо (4)</source>
        <translation>Good (4)</translation>
    </message>
    <message>
        <source>Не очень</source>
        <translation>Not so good</translation>
    </message>
    <message>
        <source>Не очень (3)</source>
        <translation>Not so good (3)</translation>
    </message>
</context>
<context>
    <name>HistoryWindow</name>
    <message>
        <source>Вокстал (история уроков)</source>
        <translation>Voxtal (lesson history)</translation>
    </message>
    <message>
        <source>История уроков не ведётся.

Чтобы её включить, впишите в файл настроек Config.ini строку с именем файла истории, например:
HistoryFile=%PERSONAL%/Вокстал история.csv
и перезапустите программу. Итоги урока будут добавляться в этот файл при «Очистить данные» и при выходе из программы.</source>
        <translation>No lesson history is kept.

To keep one, add a line with the name of the history file to the settings file Config.ini, for example:
HistoryFile=%PERSONAL%/Voxtal history.csv
and restart the program. The lesson&apos;s totals will be added to that file on “Clear data” and when the program ends.</translation>
    </message>
    <message>
        <source>Не удалось прочитать файл истории уроков
%1
%2</source>
        <translation>Could not read the lesson history file
%1
%2</translation>
    </message>
    <message>
        <source>В истории пока нет уроков.

Итоги урока добавляются в файл
%1
при «Очистить данные» и при выходе из программы, если был хотя бы один засчитанный голос.</source>
        <translation>The history holds no lessons yet.

The lesson&apos;s totals are added to the file
%1
on “Clear data” and when the program ends, if at least one vote was counted.</translation>
    </message>
    <message>
        <source>Всего</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>Средняя</source>
        <translation>Mean</translation>
    </message>
    <message>
        <source>Средняя оценка по урокам</source>
        <translation>Mean grade by lesson</translation>
    </message>
    <message>
        <source>Показаны только последние уроки: файл истории слишком большой.</source>
        <translation>Only the latest lessons are shown: the history file is too large.</translation>
    </message>
    <message>
        <source>Пропущены повреждённые строки файла истории: %1.</source>
        <translation>Damaged rows of the history file skipped: %1.</translation>
    </message>
    <message>
        <source>Первый голос</source>
        <translation>First vote</translation>
    </message>
    <message>
        <source>Последний голос</source>
        <translation>Last vote</translation>
    </message>
    <message>
        <source>Урок</source>
        <translation>Lesson</translation>
    </message>
    <message>
        <source>Все уроки</source>
        <translation>All lessons</translation>
    </message>
    <message>
        <source>Открыть папку</source>
        <translation>Open folder</translation>
    </message>
</context>
<context>
    <name>LessonFiles</name>
    <message>
        <source>Итоги урока</source>
        <translation>Lesson summary</translation>
    </message>
    <message>
        <source>Первый голос</source>
        <translation>First vote</translation>
    </message>
    <message>
        <source>Последний голос</source>
        <translation>Last vote</translation>
    </message>
    <message>
        <source>Сохранено</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>Всего</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>Средняя оценка</source>
        <translation>Mean grade</translation>
    </message>
    <message>
        <source>Пропущено строк</source>
        <translation>Rows left out</translation>
    </message>
    <message>
        <source>Дата и время</source>
        <translation>Date and time</translation>
    </message>
    <message>
        <source>Компьютер</source>
        <translation>Computer</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Оценка</source>
        <translation>Grade</translation>
    </message>
    <message>
        <source>Засчитан</source>
        <translation>Counted</translation>
    </message>
    <message>
        <source>да</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>no</translation>
    </message>
    <message>
        <source>Начало</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Конец</source>
        <translation>End</translation>
    </message>
    <message>
        <source>Комментарии учеников</source>
        <translation>Pupils&apos; comments</translation>
    </message>
    <message>
        <source>Комментарий</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>Комментарии</source>
        <translation>Comments</translation>
    </message>
    <message>
        <source>Урок</source>
        <translation>Lesson</translation>
    </message>
</context>
<context>
    <name>LogOffQuestion</name>
    <message>
        <source>Закрыть программу?</source>
        <translation>Close the program?</translation>
    </message>
    <message>
        <source>Внимание!</source>
        <translation>Attention!</translation>
    </message>
</context>
<context>
    <name>ServerChooser</name>
    <message>
        <source>Выбор сервера</source>
        <translation>Choose a server</translation>
    </message>
    <message>
        <source>Ввести адрес…</source>
        <translation>Enter address…</translation>
    </message>
    <message>
        <source>Выбрать</source>
        <translation>Choose</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>(в прошлый раз)</source>
        <translation>(last time)</translation>
    </message>
    <message>
        <source>(в прошлый раз, не найден)</source>
        <translation>(last time, not found)</translation>
    </message>
    <message>
        <source>Адрес не подходит: введите ХОСТ или ХОСТ:ПОРТ, порт от 1 до 65535.</source>
        <translation>Wrong address: enter HOST or HOST:PORT, the port from 1 to 65535.</translation>
    </message>
</context>
<context>
    <name>TLogForm</name>
    <message>
        <source>Вокстал (лог)</source>
        <translation>Voxtal (log)</translation>
    </message>
    <message>
        <source>Сохранить лог…</source>
        <translation>Save log…</translation>
    </message>
    <message>
        <source>Слишком много строк для копирования. Сохраните лог в файл: «%1» в контекстном меню.</source>
        <translation>Too many lines to copy. Save the log to a file: “%1” in the context menu.</translation>
    </message>
    <message>
        <source>Вокстал (лог) %1.txt</source>
        <translation>Voxtal (log) %1.txt</translation>
    </message>
    <message>
        <source>Сохранить лог</source>
        <translation>Save log</translation>
    </message>
    <message>
        <source>Ошибка!</source>
        <translation>Error!</translation>
    </message>
</context>
<context>
    <name>TMessageOKForm</name>
    <message>
        <source>Сообщение</source>
        <translation>Message</translation>
    </message>
</context>
<context>
    <name>TVoxtalClientForm</name>
    <message>
        <source>Вокстал</source>
        <translation>Voxtal</translation>
    </message>
    <message>
        <source>Файл</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Справка</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>О программе...</source>
        <translation>About...</translation>
    </message>
    <message>
        <source>Спасибо за Ваш ответ.</source>
        <translation>Thank you for your answer.</translation>
    </message>
    <message>
        <source>Нет связи с сервером!<byte value="xd"/>
Убедитесь, что сервер запущен и правильно настроен.<byte value="xd"/>
Возможно, требуется изменить параметры сети.</source>
        <translation>No connection to the server!<byte value="xd"/>
Make sure the server is running and set up correctly.<byte value="xd"/>
The network settings may need to be changed.</translation>
    </message>
    <message>
        <source>Ошибка!</source>
        <translation>Error!</translation>
    </message>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Вокстал: оценка урока учениками одним щелчком.<byte value="xd"/>
Клиентская часть.<byte value="xd"/>
© Voxtal, 2026</source>
        <translation>Voxtal: pupils grade the lesson with one click.<byte value="xd"/>
Client.<byte value="xd"/>
© Voxtal, 2026</translation>
    </message>
    <message>
        <source>Сервер…</source>
        <translation>Server…</translation>
    </message>
    <message>
        <source>Автоматический поиск недоступен</source>
        <translation>Automatic search unavailable</translation>
    </message>
    <message>
        <source>Поиск сервера учителя…</source>
        <translation>Looking for the teacher&apos;s server…</translation>
    </message>
    <message>
        <source>Сервер учителя не найден</source>
        <translation>Teacher&apos;s server not found</translation>
    </message>
    <message>
        <source>Сервер учителя не найден в этой сети.</source>
        <translation>The teacher&apos;s server was not found on this network.</translation>
    </message>
    <message>
        <source>Голосование закрыто</source>
        <translation>Voting is closed</translation>
    </message>
</context>
<context>
    <name>TVoxtalSeverForm</name>
    <message>
        <source>Вокстал (результаты)</source>
        <translation>Voxtal (results)</translation>
    </message>
    <message>
        <source>Файл</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Сохранить результаты…</source>
        <translation>Save results…</translation>
    </message>
    <message>
        <source>История уроков…</source>
        <translation>Lesson history…</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Настройка</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Очистить данные</source>
        <translation>Clear data</translation>
    </message>
    <message>
        <source>Открыть веб-окно</source>
        <translation>Open web page</translation>
    </message>
    <message>
        <source>Показать лог</source>
        <translation>Show log</translation>
    </message>
    <message>
        <source>Экран для класса</source>
        <translation>Class screen</translation>
    </message>
    <message>
        <source>Справка</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>О программе...</source>
        <translation>About...</translation>
    </message>
    <message>
        <source>Вокстал %1.csv</source>
        <translation>Voxtal %1.csv</translation>
    </message>
    <message>
        <source>Сохранить результаты</source>
        <translation>Save results</translation>
    </message>
    <message>
        <source>Таблица CSV (*.csv)</source>
        <translation>CSV table (*.csv)</translation>
    </message>
    <message>
        <source>Не удалось сохранить результаты в файл<byte value="xd"/>
%1<byte value="xd"/>
%2</source>
        <translation>Could not save the results to the file<byte value="xd"/>
%1<byte value="xd"/>
%2</translation>
    </message>
    <message>
        <source>Ошибка!</source>
        <translation>Error!</translation>
    </message>
    <message>
        <source>Не удалось записать итоги урока в файл истории<byte value="xd"/>
%1<byte value="xd"/>
%2</source>
        <translation>Could not write the lesson&apos;s totals to the history file<byte value="xd"/>
%1<byte value="xd"/>
%2</translation>
    </message>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Вокстал: оценка урока учениками.<byte value="xd"/>
Серверная часть.<byte value="xd"/>
© Voxtal, 2026</source>
        <translation>Voxtal: pupils grade the lesson.<byte value="xd"/>
Server.<byte value="xd"/>
© Voxtal, 2026</translation>
    </message>
    <message>
        <source>Повторить</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Выйти без сохранения</source>
        <translation>Exit without saving</translation>
    </message>
    <message>
        <source>Найден несохранённый урок от %1: %2 голосов. Добавить в историю?</source>
        <translation>An unsaved lesson of %1 was found: %2 votes. Add it to the history?</translation>
    </message>
    <message>
        <source>Внимание!</source>
        <translation>Attention!</translation>
    </message>
    <message>
        <source>Закрыть голосование</source>
        <translation>Close voting</translation>
    </message>
    <message>
        <source>Закрыть голосование через…</source>
        <translation>Close voting in…</translation>
    </message>
    <message>
        <source>Минут:</source>
        <translation>Minutes:</translation>
    </message>
    <message>
        <source>Открыть голосование</source>
        <translation>Open voting</translation>
    </message>
    <message>
        <source>Комментарии учеников…</source>
        <translation>Pupils&apos; comments…</translation>
    </message>
    <message>
        <source>Название урока</source>
        <translation>Lesson name</translation>
    </message>
    <message>
        <source>Название урока…</source>
        <translation>Lesson name…</translation>
    </message>
    <message>
        <source>Восстановлен урок от %1: %2 голосов.</source>
        <translation>Lesson of %1 restored: %2 votes.</translation>
    </message>
    <message>
        <source>Продолжить урок</source>
        <translation>Continue the lesson</translation>
    </message>
    <message>
        <source>Сохранить и начать новый</source>
        <translation>Save it and start a new one</translation>
    </message>
    <message>
        <source>Урок не сохраняется на диск: %1</source>
        <translation>The lesson is not being saved to disk: %1</translation>
    </message>
</context>
<context>
    <name>VoteLog</name>
    <message>
        <source>… пропущено строк: %1</source>
        <translation>… lines left out: %1</translation>
    </message>
</context>
<context>
    <name>VoteServer</name>
    <message>
        <source>Порт %1 уже занят другой программой.</source>
        <translation>Port %1 is already in use by another program.</translation>
    </message>
</context>
<context>
    <name>WebPages</name>
    <message>
        <source>Вокстал</source>
        <translation>Voxtal</translation>
    </message>
    <message>
        <source>Нет связи с компьютером учителя. Попробуйте ещё раз.</source>
        <translation>No connection to the teacher&apos;s computer. Please try again.</translation>
    </message>
    <message>
        <source>Оценка «%1» учтена. Спасибо!</source>
        <translation>Grade “%1” counted. Thank you!</translation>
    </message>
    <message>
        <source>Вы уже голосовали на этом уроке.</source>
        <translation>You have already voted in this lesson.</translation>
    </message>
    <message>
        <source>Спасибо</source>
        <translation>Thank you</translation>
    </message>
    <message>
        <source>Назад</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Вы уже голосовали на этом уроке: «%1».</source>
        <translation>You have already voted in this lesson: “%1”.</translation>
    </message>
    <message>
        <source>Обновите страницу и проголосуйте ещё раз.</source>
        <translation>Reload the page and vote again.</translation>
    </message>
    <message>
        <source>С этой сети уже проголосовало слишком много устройств.</source>
        <translation>Too many devices have already voted from this network.</translation>
    </message>
    <message>
        <source>Голосовать можно только со страницы голосования.</source>
        <translation>You can vote only from the voting page.</translation>
    </message>
    <message>
        <source>Голосование закрыто.</source>
        <translation>Voting is closed.</translation>
    </message>
    <message>
        <source>Комментарий передан учителю.</source>
        <translation>Your comment has been passed to the teacher.</translation>
    </message>
    <message>
        <source>Вы уже отправили комментарий на этом уроке.</source>
        <translation>You have already sent a comment in this lesson.</translation>
    </message>
    <message>
        <source>Комментарий можно отправить только после голоса на этом уроке.</source>
        <translation>You can send a comment only after voting in this lesson.</translation>
    </message>
    <message>
        <source>Учитель отключил комментарии.</source>
        <translation>The teacher has turned comments off.</translation>
    </message>
    <message>
        <source>Голосование закрыто, комментарии не принимаются.</source>
        <translation>Voting is closed; comments are not accepted.</translation>
    </message>
    <message>
        <source>Напишите комментарий перед отправкой.</source>
        <translation>Write a comment before sending it.</translation>
    </message>
    <message>
        <source>Комментарий длиннее 200 символов. Сократите его.</source>
        <translation>The comment is longer than 200 characters. Please shorten it.</translation>
    </message>
    <message>
        <source>Комментариев на этом уроке уже слишком много, новые не принимаются.</source>
        <translation>This lesson already has too many comments; no more are accepted.</translation>
    </message>
    <message>
        <source>Почему? (необязательно)</source>
        <translation>Why? (optional)</translation>
    </message>
    <message>
        <source>Отправить</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Оценка урока: %1</source>
        <translation>Lesson feedback: %1</translation>
    </message>
</context>
</TS>
